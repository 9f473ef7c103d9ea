// SPDX-License-Identifier: MIT
// The listening socket on Windows: nothing to set. Windows binds a port
// whose old connections wait out TIME-WAIT as it is; its SO_REUSEADDR
// would instead let another socket bind a port while the page listens on
// it, and the default keeps another user's socket off it.
#include "listen.h"

void listen_options(boost::asio::ip::tcp::acceptor & /*acceptor*/, boost::system::error_code &ec) {
  ec = {};
}
