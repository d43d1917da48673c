// Asynchronous DNS: the four resolve natives, whose script threads park
// while the resolver on the event thread's base waits for the name servers.
#pragma once

#include <string>

// Registers evdns_resolve_ipv4, evdns_resolve_ipv6, evdns_resolve_reverse and
// evdns_resolve_reverse_ipv6. Start-up calls it once the event thread runs;
// the resolver itself is made on the event thread, from the system's
// resolver configuration, when the first request reaches it.
void evdns_init_builtins();

// Later requests use the resolver configuration file at path ("nameserver"
// and "options" lines), or the system's when the path is empty: the event
// thread makes its resolver again when the next request reaches it, failing
// the requests the old one still held. Any thread may call it.
void evdns_use_resolv_conf(const std::string& path);
