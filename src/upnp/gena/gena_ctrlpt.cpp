/*
 * Runs the control-point side of GENA: SUBSCRIBE, renewal and UNSUBSCRIBE exchanges, timed
 * automatic renewals, intake of NOTIFY requests, and dispatch of the GENA requests the miniserver
 * hands over. Records live in each client handle's ClientSubList under the global handle lock. The
 * calls that talk to a publisher copy what they need, drop the lock for the exchange, then look
 * the handle and record up again, since either may have gone meanwhile. GlobalClientSubscribeMutex
 * spans a new SUBSCRIBE so an initial NOTIFY arriving first can wait, and DeliveryOrder keeps each
 * subscription's events in answer order.
 */
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_handle.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/api/upnpapi.h"
#include "upnp/gena/gena.h"
#include "upnp/gena/gena_client_subscription.h"
#include "upnp/genlib/miniserver/miniserver.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/threadutil/TimerThread.h"

int gGenaRenewLeadMs = 30000;
int gGenaMinRenewDelayMs = 1000;

namespace {

// The subscribe lock as a lockable object.
struct SubscribeLock {
  // Gives the pthread mutex lock and unlock members so std::lock_guard can hold it and release it
  // on every return path.
  void lock() { pthread_mutex_lock(&GlobalClientSubscribeMutex); }
  void unlock() { pthread_mutex_unlock(&GlobalClientSubscribeMutex); }
};

// An absent header and one without a value both give an empty string; strlen ends the copy at the
// first NUL.
std::string HeaderValue(HttpMessage* msg, int id) {
  HttpHeader* h = httpmsg_find_hdr(msg, id, nullptr);
  if (h == nullptr || h->value.buf == nullptr) return std::string();
  return std::string(h->value.buf, std::strlen(h->value.buf));
}

// Each NOTIFY is answered before its callback runs, so a publisher's next
// event can arrive while the last one is still being handed over. Events of
// one subscription reach the control point in the order they were answered:
// a ticket taken when answering, served in turn.
class DeliveryOrder {
 public:
  // Called with the handle lock held, right after the answer went out.
  uint64_t take(const std::string& sid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates the line on first use; the ticket is the count taken before, so a SID's
    // first event gets 0 and the next gets 1.
    return lines_[sid].taken++;
  }
  void waitTurn(const std::string& sid, uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks until every earlier ticket of this SID has called done: ticket 2 waits until served
    // reaches 2.
    turn_.wait(lock, [&] { return lines_[sid].served == ticket; });
  }
  void done(const std::string& sid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // find is not checked, so done must follow a take for the same SID.
    auto it = lines_.find(sid);
    // A line is erased once all its tickets are served, so the map holds only SIDs with events in
    // flight and a later event starts again at 0; notify_all wakes every waiter because each
    // checks its own ticket.
    if (++it->second.served == it->second.taken) lines_.erase(it);
    turn_.notify_all();
  }

 private:
  struct Line {
    uint64_t taken = 0;
    uint64_t served = 0;
  };
  std::mutex mutex_;
  std::condition_variable turn_;
  std::map<std::string, Line> lines_;
};

DeliveryOrder& Deliveries() {
  // Built once on first use and shared by all NOTIFY threads.
  static DeliveryOrder order;
  return order;
}

// The control point's record, or none. The caller holds the lock.
HandleInfo* ClientHandle(int handle) {
  HandleInfo* hinfo = nullptr;
  // A handle that exists but is not a control point also gives null.
  if (GetHandleInfo(handle, &hinfo) != HND_CLIENT) return nullptr;
  return hinfo;
}

struct Response {
  HttpParser parser;
  // Zeroed before use; the destructor runs httpmsg_destroy on every return path of the exchanges,
  // whether or not a response arrived.
  Response() { std::memset(&parser, 0, sizeof parser); }
  ~Response() { httpmsg_destroy(&parser.msg); }
};

// One SUBSCRIBE exchange: new (no renewal SID) or renewal. On success the
// publisher's SID is in actual_sid and *timeout holds the granted time.
int gena_subscribe(const UpnpString* url, int* timeout, const UpnpString* renewal_sid,
                   UpnpString* actual_sid, uint16_t port4) {
  // Cleared first so a failed exchange leaves no stale publisher SID.
  UpnpString_clear(actual_sid);
  int local_timeout = GENA_MIN_REQUESTED_TIMEOUT;
  if (timeout == nullptr) timeout = &local_timeout;
  char timeout_text[32];
  // A null timeout asks for the minimum and discards the granted time. A negative one asks for
  // infinite, and one below the minimum is raised: 10 sends Second-35, 600 sends Second-600.
  if (*timeout < 0)
    std::snprintf(timeout_text, sizeof timeout_text, "infinite");
  else if (*timeout < GENA_MIN_REQUESTED_TIMEOUT)
    std::snprintf(timeout_text, sizeof timeout_text, "%d", GENA_MIN_REQUESTED_TIMEOUT);
  else
    std::snprintf(timeout_text, sizeof timeout_text, "%d", *timeout);

  ParsedUri dest;
  const char* url_text = UpnpString_get_String(url);
  int rc = http_FixStrUrl(url_text, UpnpString_get_Length(url), &dest);
  if (rc != 0) {
    UpnpLogError("Parsing of URL in http_FixStrUrl Failed error code: %d", rc);
    return rc;
  }
  std::string lines;
  // A new subscription names the callback address (gIF_IPV4 and the handle's port) and NT; a
  // renewal sends only the publisher's SID.
  if (renewal_sid == nullptr) {
    char cb[128];
    std::snprintf(cb, sizeof cb, "CALLBACK: <http://%s:%u/>\r\nNT: upnp:event\r\n", gIF_IPV4,
                  static_cast<unsigned>(port4));
    lines = cb;
  } else {
    lines = std::string("SID: ") + UpnpString_get_String(renewal_sid) + "\r\n";
  }
  lines += std::string("TIMEOUT: Second-") + timeout_text + "\r\nCONNECTION: close\r\n";
  membuffer request;
  membuffer_init(&request);
  rc = http_MakeMessage(&request, 1, 1, "qscc", HTTPMETHOD_SUBSCRIBE, &dest, lines.c_str());
  if (rc != 0) {
    UpnpLogError("HTTP message Creation for subscription request failed with error code: %d", rc);
    return rc;
  }
  Response resp;
  rc = http_RequestAndResponse(&dest, request.buf, request.length, HTTPMETHOD_SUBSCRIBE,
                               gGenaExchangeTimeoutSecs, &resp.parser);
  membuffer_destroy(&request);
  if (rc != 0) {
    UpnpLogError("http_RequestAndResponse failed with error code: %d", rc);
    return rc;
  }
  // Any status other than 200 counts as refused.
  if (resp.parser.msg.status_code != 200) {
    UpnpLogError("Received an Error response from Peer forthe subscription request status code: %d",
                 resp.parser.msg.status_code);
    return UPNP_E_SUBSCRIBE_UNACCEPTED;
  }
  std::string sid = HeaderValue(&resp.parser.msg, HDR_SID);
  std::string to = HeaderValue(&resp.parser.msg, HDR_TIMEOUT);
  if (sid.empty() || to.empty()) {
    UpnpLogError("Received Invalid response from Peer forthe subscription request Mandatory header "
                 "fields SID and TimeoutAre missing");
    return UPNP_E_BAD_RESPONSE;
  }
  int granted = 0;
  // Second-N stores N; Second-infinite stores -1, which ScheduleGenaAutoRenew takes as no renewal;
  // any other value is a bad response even though a SID came back.
  if (matchstr(to.data(), to.size(), "%iSecond-%d%0", &granted) == PARSE_STEP_OK) {
    *timeout = granted;
  } else if (strcasecmp(to.c_str(), "Second-infinite") == 0) {
    *timeout = -1;
  } else {
    return UPNP_E_BAD_RESPONSE;
  }
  // actual_sid is written only after every check has passed.
  if (!UpnpString_set_String(actual_sid, sid.c_str())) {
    UpnpLogError("Memory Allocation Failed");
    return UPNP_E_OUTOF_MEMORY;
  }
  return 0;
}

void* GenaAutoRenewSubscription(void* input);

// Schedules the renewal of `sub` ahead of the end of its granted time. The
// caller holds GlobalHndRWLock.
int ScheduleGenaAutoRenew(int client_handle, int time_out, UpnpClientSubscription* sub) {
  // -1 means infinite: nothing is scheduled and 0 is returned.
  if (time_out == -1) return 0;
  const char* sid = UpnpClientSubscription_get_SID_cstr(sub);
  // SID_SIZE bounds the SID copied into the result record; a longer one is refused with the
  // out-of-memory code.
  if (std::strlen(sid) >= SID_SIZE) return UPNP_E_OUTOF_MEMORY;
  auto* result = static_cast<GenaSubscriptionResult*>(std::calloc(1, sizeof(GenaSubscriptionResult)));
  auto* event = static_cast<upnp_timeout*>(std::calloc(1, sizeof(upnp_timeout)));
  if (result == nullptr || event == nullptr) {
    UpnpLogError("Memory Allocation Failure");
    std::free(result);
    std::free(event);
    return UPNP_E_OUTOF_MEMORY;
  }
  result->ErrCode = 0;
  result->TimeOut = time_out;
  std::snprintf(result->Sid, sizeof result->Sid, "%s", sid);
  std::snprintf(result->PublisherUrl, sizeof result->PublisherUrl, "%s",
                UpnpString_get_String(UpnpClientSubscription_get_EventURL(sub)));
  event->handle = client_handle;
  event->Event = result;
  event->eventId = -1;
  // A small granted time must not give a negative delay, which the timer
  // would read as weeks.
  long long delay = static_cast<long long>(time_out) * 1000 - gGenaRenewLeadMs;
  // With the defaults, a granted 300 gives 300 * 1000 - 30000 = 270000; a granted 20 gives -10000,
  // raised to gGenaMinRenewDelayMs, 1000.
  if (delay < gGenaMinRenewDelayMs) delay = gGenaMinRenewDelayMs;
  // The cap keeps the value within int for the cast in the call.
  if (delay > 0x7fffffff) delay = 0x7fffffff;
  TPJob job;
  // The job's argument is event: GenaAutoRenewSubscription frees it after running, and the free
  // function covers a job discarded unrun.
  TPJobInit(&job, GenaAutoRenewSubscription, event);
  // Called through its own type: a call through a cast pointer is undefined.
  TPJobSetFreeFunction(&job, [](void* arg) { free_upnp_timeout(static_cast<upnp_timeout*>(arg)); });
  TPJobSetPriority(&job, MED_PRIORITY);
  int rc = TimerThreadSchedule(&gTimerThread, static_cast<int>(delay), REL_SEC, &job, SHORT_TERM,
                               &event->eventId);
  // On failure the timer did not take the job, so the event is freed here and the record keeps no
  // renewal id.
  if (rc != 0) {
    free_upnp_timeout(event);
    return rc;
  }
  // A stopping timer reports success without taking the job: no id then, the
  // event is still ours and there is no renewal to keep.
  if (event->eventId < 0) {
    free_upnp_timeout(event);
    return 0;
  }
  // Stored so a later renewal, unsubscribe or free can cancel the job.
  UpnpClientSubscription_set_RenewEventId(sub, event->eventId);
  return 0;
}

void* GenaAutoRenewSubscription(void* input) {
  auto* event = static_cast<upnp_timeout*>(input);
  auto* result = static_cast<GenaSubscriptionResult*>(event->Event);
  UpnpLogInfo("GENA AUTO RENEW");
  // The SID comes from the result record, which the job owns, not from the subscription, which may
  // be gone by now.
  UpnpString* sid = UpnpString_new();
  int rc = UPNP_E_OUTOF_MEMORY;
  int time_out = result->TimeOut;
  if (sid != nullptr && UpnpString_set_String(sid, result->Sid))
    rc = genaRenewSubscription(event->handle, sid, &time_out);
  UpnpString_delete(sid);
  result->ErrCode = rc;
  result->TimeOut = time_out;
  // INVALID_SID and INVALID_HANDLE mean the record or handle is already gone, so nobody is told;
  // any other failure reaches the callback as UPNP_EV_AUTORENEWAL_FAILED with ErrCode and TimeOut
  // filled in. A failed exchange has already removed the record inside genaRenewSubscription.
  if (rc != 0 && rc != UPNP_E_INVALID_SID && rc != UPNP_E_INVALID_HANDLE) {
    Upnp_FunPtr callback = nullptr;
    void* cookie = nullptr;
    {
      // Callback and cookie are read under the lock and called after it is released, so the handle
      // lock is not held while the callback runs.
      std::lock_guard<HandleLock> lock(GlobalHndLock());
      HandleInfo* hinfo = ClientHandle(event->handle);
      if (hinfo == nullptr) {
        UpnpLogError("No device Found for the UpnpDevice_Handle-%d", event->handle);
      } else {
        callback = hinfo->Callback;
        cookie = hinfo->Cookie;
      }
    }
    if (callback != nullptr) callback(UPNP_EV_AUTORENEWAL_FAILED, result, cookie);
  }
  // The job owns event and frees it here, after the callback has returned.
  free_upnp_timeout(event);
  return nullptr;
}

// Sends UNSUBSCRIBE. 0, or a code.
int gena_unsubscribe(const UpnpString* url, const UpnpString* sid) {
  // Sends the publisher's SID; only a 200 counts as accepted.
  ParsedUri dest;
  int rc = http_FixStrUrl(UpnpString_get_String(url), UpnpString_get_Length(url), &dest);
  if (rc != 0) return rc;
  std::string sid_line = std::string("SID: ") + UpnpString_get_String(sid) + "\r\n";
  membuffer request;
  membuffer_init(&request);
  rc = http_MakeMessage(&request, 1, 1, "qssUc", HTTPMETHOD_UNSUBSCRIBE, &dest, sid_line.c_str(),
                        "CONNECTION: close\r\n");
  if (rc != 0) return rc;
  Response resp;
  rc = http_RequestAndResponse(&dest, request.buf, request.length, HTTPMETHOD_UNSUBSCRIBE,
                               gGenaExchangeTimeoutSecs, &resp.parser);
  membuffer_destroy(&request);
  if (rc != 0) return rc;
  if (resp.parser.msg.status_code != 200) return UPNP_E_UNSUBSCRIBE_UNACCEPTED;
  return 0;
}

}  // namespace

int genaSubscribe(int client_handle, const UpnpString* PublisherURL, int* TimeOut,
                  UpnpString* out_sid) {
  // Cleared first so the caller sees an empty SID on every failure.
  UpnpString_clear(out_sid);
  uint16_t port4 = 0;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* hinfo = ClientHandle(client_handle);
    if (hinfo == nullptr) {
      UpnpLogError("No device Found for the UpnpDevice_Handle-%d", client_handle);
      return UPNP_E_INVALID_HANDLE;
    }
    // Only the port is needed during the exchange, so the handle lock is released before it.
    port4 = hinfo->DevicePort;
  }
  UpnpString* actual = UpnpString_new();
  if (actual == nullptr) {
    UpnpLogError("Memory Allocation Failed");
    return UPNP_E_OUTOF_MEMORY;
  }
  // Held across the exchange and the linking below, so an early initial NOTIFY waits until the
  // record is in the list; the lock order is subscribe lock, then handle lock, as in the NOTIFY
  // path.
  SubscribeLock subscribe_lock;
  std::lock_guard<SubscribeLock> sub_lock(subscribe_lock);
  int rc = gena_subscribe(PublisherURL, TimeOut, nullptr, actual, port4);
  {
    // The handle is looked up again since it may have been unregistered during the exchange.
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    if (rc == 0) {
      HandleInfo* hinfo = ClientHandle(client_handle);
      UpnpClientSubscription* sub = nullptr;
      char sid[SID_SIZE];
      if (hinfo == nullptr) {
        rc = UPNP_E_INVALID_HANDLE;
      } else if ((sub = UpnpClientSubscription_new()) == nullptr) {
        rc = UPNP_E_OUTOF_MEMORY;
      } else {
        // The local SID is made here, apart from the publisher's; the caller only ever sees this
        // one, and NOTIFYs are matched by ActualSID.
        gena_make_sid(sid);
        if (!UpnpString_set_String(out_sid, sid) ||
            !UpnpClientSubscription_set_SID(sub, out_sid) ||
            !UpnpClientSubscription_set_ActualSID(sub, actual) ||
            !UpnpClientSubscription_set_EventURL(sub, PublisherURL)) {
          UpnpClientSubscription_delete(sub);
          rc = UPNP_E_OUTOF_MEMORY;
        } else {
          sub->RenewEventId = -1;
          // New records go at the head of the list.
          sub->Next = hinfo->ClientSubList;
          hinfo->ClientSubList = sub;
          rc = ScheduleGenaAutoRenew(client_handle, *TimeOut, sub);
          // If the renewal cannot be scheduled, the new record is unlinked and freed again and the
          // error returned.
          if (rc != 0) RemoveClientSubClientSID(&hinfo->ClientSubList, out_sid);
        }
      }
    }
    if (rc != 0) UpnpLogError("SUBSCRIBE FAILED error code:%d returned", rc);
  }
  UpnpString_delete(actual);
  return rc;
}

int genaRenewSubscription(int client_handle, const UpnpString* in_sid, int* TimeOut) {
  // Allocations come before the lock so a failure needs no unwinding under it.
  UpnpClientSubscription* copy = UpnpClientSubscription_new();
  UpnpString* actual = UpnpString_new();
  if (copy == nullptr || actual == nullptr) {
    UpnpClientSubscription_delete(copy);
    UpnpString_delete(actual);
    return UPNP_E_OUTOF_MEMORY;
  }
  uint16_t port4 = 0;
  int rc = 0;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* hinfo = ClientHandle(client_handle);
    UpnpClientSubscription* sub =
        hinfo != nullptr ? GetClientSubClientSID(hinfo->ClientSubList, in_sid) : nullptr;
    if (hinfo == nullptr) {
      rc = UPNP_E_INVALID_HANDLE;
    } else if (sub == nullptr) {
      UpnpLogError("Failed to get the subscription object");
      rc = UPNP_E_INVALID_SID;
    } else {
      // Any pending renewal is cancelled here; after a successful exchange ScheduleGenaAutoRenew
      // sets a fresh one.
      if (sub->RenewEventId != -1) {
        TPJob removed;
        if (TimerThreadRemove(&gTimerThread, sub->RenewEventId, &removed) == 0)
          free_upnp_timeout(static_cast<upnp_timeout*>(removed.arg));
      }
      sub->RenewEventId = -1;
      // The exchange uses a copy because the record may be freed while the lock is dropped.
      UpnpClientSubscription_assign(copy, sub);
      port4 = hinfo->DevicePort;
    }
  }
  if (rc == 0) {
    rc = gena_subscribe(UpnpClientSubscription_get_EventURL(copy), TimeOut,
                        UpnpClientSubscription_get_ActualSID(copy), actual, port4);
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* hinfo = ClientHandle(client_handle);
    if (hinfo == nullptr) {
      rc = UPNP_E_INVALID_HANDLE;
    } else if (rc != 0) {
      // A failed renewal ends the subscription locally by removing its record.
      RemoveClientSubClientSID(&hinfo->ClientSubList, in_sid);
      UpnpLogError("gena_subscribe failed with return code-%d", rc);
    } else {
      // Looked up again since an unsubscribe or unregister may have removed it meanwhile.
      UpnpClientSubscription* sub = GetClientSubClientSID(hinfo->ClientSubList, in_sid);
      if (sub == nullptr) {
        UpnpLogError("Failed to get the subscription object");
        rc = UPNP_E_INVALID_SID;
      } else {
        // The SID the publisher returns replaces the stored one, so later NOTIFYs are matched
        // against it.
        UpnpClientSubscription_set_ActualSID(sub, actual);
        rc = ScheduleGenaAutoRenew(client_handle, *TimeOut, sub);
        if (rc != 0) {
          RemoveClientSubClientSID(&hinfo->ClientSubList, in_sid);
          UpnpLogError("Starting of New subscription timer  Failed with an error code-%d", rc);
        }
      }
    }
  }
  UpnpClientSubscription_delete(copy);
  UpnpString_delete(actual);
  return rc;
}

int genaUnSubscribe(int client_handle, const UpnpString* in_sid) {
  UpnpClientSubscription* copy = UpnpClientSubscription_new();
  if (copy == nullptr) return UPNP_E_OUTOF_MEMORY;
  {
    std::lock_guard<HandleLock> lock(GlobalHndLock());
    HandleInfo* hinfo = ClientHandle(client_handle);
    if (hinfo == nullptr) {
      UpnpClientSubscription_delete(copy);
      return UPNP_E_INVALID_HANDLE;
    }
    UpnpClientSubscription* sub = GetClientSubClientSID(hinfo->ClientSubList, in_sid);
    if (sub == nullptr) {
      UpnpLogError("Failed to get the subscription object");
      UpnpClientSubscription_delete(copy);
      return UPNP_E_INVALID_SID;
    }
    UpnpClientSubscription_assign(copy, sub);
  }
  // The exchange runs outside the lock on the copy's URL and publisher SID.
  int rc = gena_unsubscribe(UpnpClientSubscription_get_EventURL(copy),
                            UpnpClientSubscription_get_ActualSID(copy));
  UpnpClientSubscription_delete(copy);
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* hinfo = ClientHandle(client_handle);
  if (hinfo == nullptr) return UPNP_E_INVALID_HANDLE;
  // The record is removed whether or not the publisher accepted, and the exchange's result is
  // returned.
  RemoveClientSubClientSID(&hinfo->ClientSubList, in_sid);
  return rc;
}

int genaUnregisterClient(int client_handle) {
  // One record per pass: the head is copied and unlinked under the lock, then UNSUBSCRIBE goes out
  // without it and its result is ignored; the loop ends when the list is empty or the handle is
  // gone.
  for (;;) {
    UpnpClientSubscription* copy = UpnpClientSubscription_new();
    if (copy == nullptr) return UPNP_E_OUTOF_MEMORY;
    {
      std::lock_guard<HandleLock> lock(GlobalHndLock());
      HandleInfo* hinfo = ClientHandle(client_handle);
      if (hinfo == nullptr) {
        UpnpClientSubscription_delete(copy);
        return UPNP_E_INVALID_HANDLE;
      }
      if (hinfo->ClientSubList == nullptr) {
        UpnpClientSubscription_delete(copy);
        return 0;
      }
      UpnpClientSubscription_assign(copy, hinfo->ClientSubList);
      RemoveClientSubClientSID(&hinfo->ClientSubList, UpnpClientSubscription_get_SID(copy));
    }
    gena_unsubscribe(UpnpClientSubscription_get_EventURL(copy),
                     UpnpClientSubscription_get_ActualSID(copy));
    UpnpClientSubscription_delete(copy);
  }
}

// Drops the record locally, with no exchange with the publisher.
int genaRemoveDeviceSID(int client_handle, const UpnpString* in_sid) {
  std::lock_guard<HandleLock> lock(GlobalHndLock());
  HandleInfo* hinfo = ClientHandle(client_handle);
  if (hinfo == nullptr) {
    UpnpLogError("No device Found for the UpnpDevice_Handle-%d", client_handle);
    return UPNP_E_INVALID_HANDLE;
  }
  if (GetClientSubClientSID(hinfo->ClientSubList, in_sid) == nullptr) {
    UpnpLogError("Failed to get the subscription object");
    return UPNP_E_INVALID_SID;
  }
  RemoveClientSubClientSID(&hinfo->ClientSubList, in_sid);
  return 0;
}

void gena_process_notification_event(SocketInfo* info, HttpMessage* event) {
  HttpHeader* sid_h = httpmsg_find_hdr(event, HDR_SID, nullptr);
  // A missing SID is answered 412; a missing or unparsable SEQ, or a missing NT or NTS, is 400; NT
  // or NTS with other values is 412.
  if (sid_h == nullptr) {
    error_respond(info, 412, event);
    return;
  }
  std::string sid = HeaderValue(event, HDR_SID);
  std::string seq_text = HeaderValue(event, HDR_SEQ);
  int seq = 0;
  if (httpmsg_find_hdr(event, HDR_SEQ, nullptr) == nullptr ||
      matchstr(seq_text.data(), seq_text.size(), "%d%0", &seq) != PARSE_STEP_OK) {
    error_respond(info, 400, event);
    return;
  }
  if (httpmsg_find_hdr(event, HDR_NT, nullptr) == nullptr ||
      httpmsg_find_hdr(event, HDR_NTS, nullptr) == nullptr) {
    error_respond(info, 400, event);
    return;
  }
  if (HeaderValue(event, HDR_NT) != "upnp:event" ||
      HeaderValue(event, HDR_NTS) != "upnp:propchange") {
    error_respond(info, 412, event);
    return;
  }
  IXML_Document* changed = nullptr;
  // Copied with its length so the parser gets a NUL-terminated text.
  std::string body(event->entity.buf != nullptr ? event->entity.buf : "", event->entity.length);
  if (!has_xml_content_type(event) || body.empty() ||
      ixmlParseBufferEx(body.c_str(), &changed) != IXML_SUCCESS) {
    UpnpLogError("The content is either not XML or the parsing of the message failed");
    error_respond(info, 400, event);
    return;
  }
  GenaEvent record{};
  Upnp_FunPtr callback = nullptr;
  void* cookie = nullptr;
  uint64_t ticket = 0;
  {
    std::unique_lock<HandleLock> lock(GlobalHndLock());
    int handle = -1;
    HandleInfo* hinfo = nullptr;
    UpnpClientSubscription* sub = nullptr;
    // The handle is found from the listening socket the NOTIFY arrived on, and the record by the
    // publisher's SID, matched exactly.
    if (GetClientHandleInfoExt(info->listen_socket, &handle, &hinfo) == 0)
      sub = GetClientSubActualSID(hinfo->ClientSubList, sid.data(), sid.size());
    if (hinfo == nullptr) {
      UpnpLogError("Failed To get The Client Handle Info");
      lock.unlock();
      error_respond(info, 412, event);
      ixmlDocument_free(changed);
      return;
    }
    // Only SEQ 0 waits, since no later event can precede the SUBSCRIBE answer. The handle lock is
    // dropped first so genaSubscribe can take it, and taking the subscribe lock blocks until that
    // call has linked its record.
    if (sub == nullptr && seq == 0) {
      // The initial event may overtake the SUBSCRIBE reply: wait until the
      // running subscription has linked its record.
      lock.unlock();
      {
        SubscribeLock subscribe_lock;
        std::lock_guard<SubscribeLock> sub_lock(subscribe_lock);
        lock.lock();
      }
      // Reset because the handle may have been unregistered during the wait.
      hinfo = nullptr;
      if (GetClientHandleInfoExt(info->listen_socket, &handle, &hinfo) == 0)
        sub = GetClientSubActualSID(hinfo->ClientSubList, sid.data(), sid.size());
    }
    if (sub == nullptr) {
      UpnpLogError("Failed to get the subscription object and the received a %d th Notify Event",
                   seq);
      lock.unlock();
      error_respond(info, 412, event);
      ixmlDocument_free(changed);
      return;
    }
    // Answered before the control point sees the event.
    error_respond(info, 200, event);
    // The ticket is taken right after the 200 and still under the handle lock, so tickets follow
    // the order of the answers.
    ticket = Deliveries().take(sid);
    const char* local = UpnpClientSubscription_get_SID_cstr(sub);
    // A local SID too long for record.Sid leaves callback null: the event is answered and takes
    // its turn but is not delivered.
    if (std::strlen(local) < SID_SIZE) {
      std::memcpy(record.Sid, local, std::strlen(local) + 1);
      record.EventKey = seq;
      record.ChangedVariables = changed;
      callback = hinfo->Callback;
      cookie = hinfo->Cookie;
    }
  }
  // Waits even without a callback, so done still advances the line and later tickets are not
  // stuck.
  Deliveries().waitTurn(sid, ticket);
  if (callback != nullptr) callback(UPNP_EV_EVENT_RECEIVED, &record, cookie);
  Deliveries().done(sid);
  // The document is freed once the callback returns, so the callback must not keep
  // ChangedVariables.
  ixmlDocument_free(changed);
}

void error_respond(SocketInfo* info, int error_code, HttpMessage* hmsg) {
  // Answers with the request's HTTP version.
  http_SendStatusResponse(info, error_code, hmsg->major_version, hmsg->minor_version);
  // Status answers announce the end of the connection.
  miniserver_close_after_request();
}

void genaCallback(HttpParser* /*parser*/, HttpMessage* request, SocketInfo* info) {
  switch (request->method) {
    case HTTPMETHOD_SUBSCRIBE:
      // A SUBSCRIBE carrying NT is a new subscription; one without it is a renewal.
      if (httpmsg_find_hdr(request, HDR_NT, nullptr) != nullptr)
        gena_process_subscription_request(info, request);
      else
        gena_process_subscription_renewal_request(info, request);
      break;
    case HTTPMETHOD_UNSUBSCRIBE:
      gena_process_unsubscribe_request(info, request);
      break;
    case HTTPMETHOD_NOTIFY:
      gena_process_notification_event(info, request);
      break;
    default:
      // Any other method is answered 501.
      error_respond(info, 501, request);
  }
}
