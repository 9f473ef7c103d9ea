// SPDX-License-Identifier: MIT
// The page's listening socket as each platform wants it set: one file a
// platform (listen_posix.cpp, listen_win32.cpp), chosen by CMake.
//
// Errors: listen_options sets ec when the system refuses an option.
#ifndef TOLLENBRIX_LISTEN_H
#define TOLLENBRIX_LISTEN_H

#include <boost/asio/ip/tcp.hpp>

// Sets the options of the page's listening socket, opened and not yet
// bound, so that the port of a page that has just quit (its closed
// connections waiting out TIME-WAIT) can be listened on again at once,
// and by no other user's program while the page holds it.
void listen_options(boost::asio::ip::tcp::acceptor &acceptor, boost::system::error_code &ec);

#endif
