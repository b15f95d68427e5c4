#pragma once

namespace kv::platform {

// Lets the C library keep the local time zone it loaded at start instead of
// looking at the zone file again for every local time conversion (one file
// status call each, several per song read). Without a TZ variable the
// library reads /etc/localtime; TZ=":/etc/localtime" names the same zone and
// is taken once. A TZ variable set by the user is left as it is. Call at the
// start of main, before any thread starts.
void pinLocalTimeZone();

} // namespace kv::platform
