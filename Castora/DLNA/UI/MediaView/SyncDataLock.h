#pragma once

// "sync_data_lock": the media lists' catalogue-read lock. Only catalogue
// reads off the main thread take it: each list's load query (so no two lists
// query at once) and a folder row's child count (so a count never runs in the
// middle of a query). The catalogue's writers do not take it; the database
// serialises them against every read with its own lock. The main thread
// never takes it: rows only read the immutable item arrays their list hands
// them there, so drawing never waits for a query.

#include <atomic>
#include <mutex>

std::recursive_mutex& syncDataLock();
// Catalogue reads of the lists and rows started and not yet handed back to
// the main thread.
std::atomic<int>& mediaReadsInFlight();
