#pragma once

// The classes of model/ are compiled twice from the same sources: into the
// server (namespace vexa_server, with the server-only members) and into the
// Linux client library (namespace vexa, built with VEXA_CLIENT_BUILD, without
// JSON forms, locks, cache times, copies and GPU or pinned memory).
// Server-only members are fenced with #ifdef VEXA_SERVER_BUILD.
#if defined(VEXA_CLIENT_BUILD)
#define VEXA_NS vexa
#else
#define VEXA_NS vexa_server
#ifndef VEXA_SERVER_BUILD
#define VEXA_SERVER_BUILD 1
#endif
#endif
