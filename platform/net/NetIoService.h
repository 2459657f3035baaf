// The one Asio context every socket of the process runs on, with its own thread.
// Socket objects are touched only on that thread; callbacks then move to the
// owner's queue.
#pragma once

// A standard header first: Asio chooses between aligned_alloc and operator new
// by whether the standard library's configuration came before its own, and two
// files that choose differently free each other's blocks with the wrong call.
#include <cstddef>

#include <asio.hpp>

#if !defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#error "Asio must see the standard library's configuration before its own"
#endif

namespace castora::net {

asio::io_context& netIoContext();

}  // namespace castora::net
