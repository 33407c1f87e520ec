#!/usr/bin/python3
"""A headless Chromium driven over the DevTools protocol, for the tests.

cdp_driver.py CHROMIUM PROFILE_DIR URL
Opens URL, then reads one JSON command a line on standard input and answers
one JSON line on standard output:
  {"eval": "js expression"}  -> {"value": ...} or {"error": "..."}
  {"screenshot": "file.png"} -> {"ok": true}
End of input ends the browser. The browser dies with this process, and every
wait is bounded.
"""
import base64
import ctypes
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

import websocket

WAIT_S = 10


def die_with_parent():
    # PR_SET_PDEATHSIG: the browser goes when this driver goes, however it ends
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)
    os.setsid()


def devtools_port(profile, browser):
    path = os.path.join(profile, "DevToolsActivePort")
    end = time.monotonic() + WAIT_S
    while time.monotonic() < end:
        if browser.poll() is not None:
            raise RuntimeError("chromium ended at start-up")
        try:
            with open(path) as f:
                lines = f.read().split("\n")
            if lines and lines[0].strip():
                return int(lines[0])
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError("chromium did not open its DevTools port")


class Page:
    def __init__(self, port):
        end = time.monotonic() + WAIT_S
        while True:
            targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=WAIT_S))
            pages = [t for t in targets if t.get("type") == "page"]
            if pages or time.monotonic() > end:
                break
            time.sleep(0.05)
        if not pages:
            raise RuntimeError("chromium has no page")
        self.ws = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=WAIT_S, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        end = time.monotonic() + WAIT_S
        while time.monotonic() < end:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(message["error"].get("message", "DevTools error"))
                return message["result"]
        raise RuntimeError(method + ": no answer")


def main():
    chromium, profile, url = sys.argv[1:4]
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
         "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "--user-data-dir=" + profile,
         "--window-size=1400,1000", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    try:
        page = Page(devtools_port(profile, browser))
        page.call("Page.enable")
        page.call("Page.navigate", url=url)
        print(json.dumps({"ready": True}), flush=True)
        for line in sys.stdin:
            command = json.loads(line)
            try:
                if "eval" in command:
                    result = page.call("Runtime.evaluate", expression=command["eval"], returnByValue=True,
                                       awaitPromise=True)
                    if "exceptionDetails" in result:
                        answer = {"error": result["exceptionDetails"].get("text", "exception")}
                    else:
                        answer = {"value": result["result"].get("value")}
                elif "screenshot" in command:
                    shot = page.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
                    with open(command["screenshot"], "wb") as f:
                        f.write(base64.b64decode(shot["data"]))
                    answer = {"ok": True}
                else:
                    answer = {"error": "unknown command"}
            except Exception as error:  # the test reads the failure
                answer = {"error": str(error)}
            print(json.dumps(answer), flush=True)
    except Exception as error:
        print(json.dumps({"error": str(error)}), flush=True)
        return 1
    finally:
        os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
