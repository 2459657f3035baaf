// The one Asio context every socket of the process runs on, with its own thread.
// Socket objects are touched only on that thread; callbacks then move to the
// owner's queue.
#pragma once

#include <asio.hpp>

namespace castora::net {

asio::io_context& netIoContext();

}  // namespace castora::net
