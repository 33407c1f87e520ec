#!/usr/bin/python3
"""An independent CFX consumer for the tests: receives from a RabbitMQ queue
over AMQP 1.0 and prints one JSON line per message, then accepts it.

Usage: cfx_consumer.py URL [ADDRESS]   (ADDRESS defaults to /amq/queue/cfx)

Reconnects by itself when the broker goes and comes back; ends on SIGTERM or
at the end of standard input.
"""

import json
import os
import sys
import threading
import time

import cproton
from proton.handlers import MessagingHandler
from proton.reactor import Container


def body_section(message):
    """Which AMQP body section the message came in."""
    body = message.body
    inferred = cproton.pn_message_is_inferred(message._msg)
    if isinstance(body, (bytes, memoryview)):
        return "data" if inferred else "amqp-value"
    if isinstance(body, list) and inferred:
        return "amqp-sequence"
    return "amqp-value"


def body_json(message):
    body = message.body
    if isinstance(body, memoryview):
        body = body.tobytes()
    if isinstance(body, bytes):
        body = body.decode("utf-8")
    try:
        return json.loads(body) if isinstance(body, str) else body
    except ValueError:
        return body


class Consumer(MessagingHandler):
    def __init__(self, url, address):
        # the station's stream is a few thousand messages: take them in big steps
        super().__init__(prefetch=1000, auto_accept=False)
        self.url = url
        self.address = address
        self.connection = None

    def on_start(self, event):
        self.container = event.container
        self.connect()

    def connect(self):
        # proton's own reconnect does not come back after a graceful stop of
        # RabbitMQ (the broker closes, the handler closes locally): a new
        # connection every time instead
        self.connection = self.container.connect(self.url, reconnect=False, allowed_mechs="ANONYMOUS PLAIN")
        self.container.create_receiver(self.connection, self.address)

    def on_message(self, event):
        message = event.message
        line = {
            "subject": message.subject,
            "content_type": cproton.pn_message_get_content_type(message._msg),
            "durable": bool(message.durable),
            "properties": dict(message.properties or {}),
            "body": body_json(message),
            "body_section": body_section(message),
            # the consumer's clock at arrival, for the latency benchmark
            "received_at_ms": time.time() * 1000.0,
        }
        sys.stdout.write(json.dumps(line) + "\n")
        sys.stdout.flush()
        self.accept(event.delivery)

    def on_timer_task(self, event):
        self.connect()

    def lost(self, event):
        if self.connection is not None and event.connection == self.connection:
            self.connection = None
            self.container.schedule(0.3, self)

    def on_transport_error(self, event):
        pass

    def on_connection_error(self, event):
        pass

    def on_link_error(self, event):
        pass

    def on_session_error(self, event):
        pass

    def on_connection_remote_close(self, event):
        event.connection.close()
        self.lost(event)

    def on_transport_closed(self, event):
        self.lost(event)


def end_at_eof():
    sys.stdin.read()
    os._exit(0)


def main():
    url = sys.argv[1]
    address = sys.argv[2] if len(sys.argv) > 2 else "/amq/queue/cfx"
    threading.Thread(target=end_at_eof, daemon=True).start()
    Container(Consumer(url, address)).run()


if __name__ == "__main__":
    main()
