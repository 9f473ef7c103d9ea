// SPDX-License-Identifier: MIT
// The listening socket on Linux and macOS: SO_REUSEADDR lets a port whose
// old connections wait out TIME-WAIT be bound again; a port that another
// socket listens on stays refused.
#include "listen.h"

void listen_options(boost::asio::ip::tcp::acceptor &acceptor, boost::system::error_code &ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}
