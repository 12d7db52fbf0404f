// One connection of the control port: JSON requests, one per line, each answered by one line.
// Every request carries the token the server wrote into its data folder, within the first
// 64 KiB of its line (in practice its first field).
#pragma once
#include <array>
#include <boost/asio.hpp>
#include <memory>
#include <string>

#include "hub.hpp"

namespace tolva::devserver {

class ControlSession : public std::enable_shared_from_this<ControlSession> {
 public:
  ControlSession(boost::asio::ip::tcp::socket socket, Hub& hub, std::string token);
  void start() { do_read(); }

 private:
  void do_read();
  void on_read(const boost::system::error_code& ec, std::size_t n);
  void next();
  void answer(const std::string& line);
  void refuse(const char* why);
  void write(std::string text, bool then_close);

  boost::asio::ip::tcp::socket socket_;
  Hub& hub_;
  std::string token_;
  std::array<char, 65536> chunk_{};
  std::string in_;
  std::size_t scanned_ = 0;  // bytes of in_ known to hold no line end
  bool checked_ = false;     // the line in progress showed the right token
  std::string out_;
};

}  // namespace tolva::devserver
