#pragma once

#include "catalogue/DataManager.h"
#include "master/MasterMonitor.h"

// The process-wide catalogue and engine registry that the handlers reach,
// made on first use in the test process: the catalogue on a temporary
// database made from the project's schema, the registry a started
// MasterMonitor that talks in network byte order and keeps engines on for
// an hour without a heartbeat. Neither can be emptied again, so every test
// uses module names and engines of its own. The registry's thread is stopped
// when the tests end.
vexa_server::DataManager& processCatalogue();
vexa_server::MasterMonitor& processRegistry();
