// One connection of the control port: JSON requests, one per line, each answered by one line.
// Every request carries the token the server wrote into its data folder.
#pragma once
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
  void on_write(const boost::system::error_code& ec);

  boost::asio::ip::tcp::socket socket_;
  Hub& hub_;
  std::string token_;
  std::string in_;
  std::string out_;
};

}  // namespace tolva::devserver
