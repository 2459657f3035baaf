#pragma once

// One GENA subscription of a control point; each control-point handle keeps a
// singly linked list of them. The record and its operations come with the
// GENA control point; the handle record only holds the list head.
struct UpnpClientSubscription;
