// The one Asio context every socket of the process runs on (the queue-based
// sockets and the run-loop ones alike), with its one thread, "castora-net".
// Socket objects are touched only on that thread; callbacks then move to the
// owner's queue or loop. The thread ends with the runtime's threads
// (ThreadsEnd.h); the context then stays stopped for good.
#pragma once

// A standard header first: Asio chooses between aligned_alloc and operator new
// by whether the standard library's configuration came before its own, and two
// files that choose differently free each other's blocks with the wrong call.
#include <cstddef>
#include <functional>

#include <asio.hpp>

#if !defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#error "Asio must see the standard library's configuration before its own"
#endif

namespace castora::net {

asio::io_context& netIoContext();

// Runs `fn` on the network thread and returns once it has run: in place when
// called there, or once that thread has ended (nothing else touches a socket
// then), so a close in a program's last steps cannot wait forever.
void runOnNetThread(const std::function<void()>& fn);

}  // namespace castora::net
