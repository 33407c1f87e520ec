#pragma once

#include <stdexcept>
#include <string>

namespace serial {

// Every failure of a serial port; the message says what failed and on which
// port ("could not open port COM9: ...", "port is closed: COM9").
class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A port that could not be opened and stays closed; the message begins
// "could not open port <port>: ".
class PortOpenError : public SerialError {
 public:
  using SerialError::SerialError;
};

}  // namespace serial
