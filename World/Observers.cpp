/*
 * Gives both observer base classes empty bodies, so a derived observer reacts only to the events
 * it overrides.
 */
#include "World/Observers.h"

namespace Movra {
namespace World {

// Virtual destruction starts at this class, since the interface declares no destructor: delete
// through this type, not through IObjectObserver.
TObjectObserver::~TObjectObserver() = default;
void TObjectObserver::OnWrite(TObject&, const TAttribute&, const void*) {}
void TObjectObserver::OnReserved1() {}
void TObjectObserver::OnRelate(TObject&, TObject&, const TRelation&) {}
void TObjectObserver::OnUnrelate(TObject&, TObject&, const TRelation&) {}
void TObjectObserver::OnReserved2() {}

TWorldObserver::~TWorldObserver() = default;
void TWorldObserver::OnCreateObject(TWorld&, TObject&) {}
void TWorldObserver::OnDeleteObject(TWorld&, TObject&) {}
void TWorldObserver::OnRecallObject(TWorld&, TObject&) {}
void TWorldObserver::OnForgetObject(TWorld&, TObject&) {}
void TWorldObserver::OnClearWorld(TWorld&) {}
void TWorldObserver::OnDestroyWorld(TWorld&) {}

}  // namespace World
}  // namespace Movra
