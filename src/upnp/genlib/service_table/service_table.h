#pragma once

// Service table of a registered root device: one entry per service of the
// device and its embedded devices, built from the description. The entries
// and their subscription lists come with the service-table module; the handle
// record only needs the table's head here.

struct ServiceInfo;

struct ServiceTable {
  char* URLBase;                // URLBase of the description, else the description URL
  ServiceInfo* serviceList;     // first entry
  ServiceInfo* endServiceList;  // append point
};
