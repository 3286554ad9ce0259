#pragma once
// Loopback HTTP/1.1 server for the update-check tests (filled in with the update check).
