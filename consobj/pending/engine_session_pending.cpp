// The engine session while the engine's handle records are not part of the build: every engine
// step fails openly with kWorkerNoEngine after one message.
#include "consobj/consolidation_workers.h"
#include "consobj/engine_session.h"
#include "voqhost/messages.h"

// create hands out no table in this build, so there is nothing to release here.
EngineSession::~EngineSession() = default;
// The jump value is ignored: each one maps to the same worker code.
int EngineSession::failure_of_jump(int) { return kWorkerEngineFailed; }
// The one step that logs. rebuild_fdb calls it before any other engine step and returns its code,
// so the message appears once per call.
int EngineSession::load() {
  ypslog("The engine's handle records are not part of this build.\n");
  return kWorkerNoEngine;
}
// The code is set because callers such as rebuild_fdb return it when they get null; left at their
// initial 0 it would read as success.
tcb* EngineSession::create(int32_t, int32_t, int32_t, tcb*, int* code) {
  *code = kWorkerNoEngine;
  return nullptr;
}
int EngineSession::open_stored(tcb*, CatalogEntry*, FdbDescription&) { return kWorkerNoEngine; }
bool EngineSession::has_data(const tcb*) { return false; }
int EngineSession::merge(tcb*, tcb*, FdbDimension*, int32_t, int32_t) { return kWorkerNoEngine; }
// The visitor is never called, and the nonzero code keeps that from passing for an empty table.
int EngineSession::for_each_cell(tcb*, HostPool*, const FdbDimension*,
                                 const std::function<int(const int32_t*, double)>&) {
  return kWorkerNoEngine;
}
int EngineSession::add_cell(tcb*, const int32_t*, double) { return kWorkerNoEngine; }
int EngineSession::reset(tcb*) { return kWorkerNoEngine; }
int EngineSession::close(tcb*) { return kWorkerNoEngine; }
int EngineSession::save(tcb*, CatalogEntry*, uint32_t, double*, double*) { return kWorkerNoEngine; }
int32_t EngineSession::clock(const tcb*) { return 0; }
void EngineSession::set_missing_value(tcb*, double) {}
int EngineSession::consolidate(tcb*, const Consolidation&) { return kWorkerNoEngine; }
EngineSession::Owned* EngineSession::find(tcb*) { return nullptr; }
