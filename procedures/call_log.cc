#include "procedures/call_log.h"

void logEntry(const SearchCall&, LogPoint, const char*) {}

void logCallEnd(const SearchCall&) {}

void traceBlock(const SearchCall&, TraceBlock) {}
