#pragma once

// The classes of model/ are compiled twice from the same sources: into the
// server (namespace vexa_server, with the server-only members) and into the
// Linux client library (namespace vexa, built with VEXA_CLIENT_BUILD, without
// JSON forms, locks, cache times, copies of entities, printing and GPU or
// pinned memory). Server-only members are fenced with #ifdef
// VEXA_SERVER_BUILD; files that only the server builds are chosen in CMake.
// The client library exports VEXA_CLIENT_BUILD with its target, and its
// installed copy of this header defines it as well.
#if defined(VEXA_CLIENT_BUILD) && defined(VEXA_SERVER_BUILD)
#error "VEXA_CLIENT_BUILD and VEXA_SERVER_BUILD exclude each other"
#endif
#if defined(VEXA_CLIENT_BUILD)
#define VEXA_NS vexa
#else
#define VEXA_NS vexa_server
#ifndef VEXA_SERVER_BUILD
#define VEXA_SERVER_BUILD 1
#endif
#endif
