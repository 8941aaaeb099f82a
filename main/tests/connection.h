// Connection: the desktop application's end of a served copy's descriptors, for tests. Input and
// output are one socketpair, as in the program; standard error is a pipe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "main/descriptors.h"

namespace tessavant::computer_use::testing {

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The served side: the socketpair's other end as input and output, the pipe as standard error.
  Descriptors descriptors() const { return {served_, served_, error_write_}; }

  void send(std::string_view bytes);
  // Ends the served side's input (shutdown for writing).
  void end_input();
  // Makes the served side's writes fail with EPIPE (shutdown for reading).
  void close_output_reader();

  // The next reply line as JSON; a failure and null when none comes within 20 s or it is no JSON.
  nlohmann::json reply();
  // Whether output is waiting to be read.
  bool readable();
  // What the served side has written and not been read yet, without waiting.
  std::string rest_of_output();
  // What the served side has written to standard error so far, without waiting.
  std::string error_output();

 private:
  int ours_ = -1;
  int served_ = -1;
  int error_read_ = -1;
  int error_write_ = -1;
  std::string buffer_;
};

}  // namespace tessavant::computer_use::testing
