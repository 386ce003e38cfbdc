// MovraWorld: a reflective, in-memory object model for host programs.
// Include this header for the whole public interface. Start with Class.h
// (describe classes), MetaWorld.h and WorldManager.h (register them and make
// worlds), Object.h (derive host objects; read, write, relate),
// Observers.h (listen to changes) and Picture.h (draw a world). Keeper.h
// brings forgotten objects back whole without any save code of the host's.
#ifndef WORLD_MOVRAWORLD_H_
#define WORLD_MOVRAWORLD_H_

#include "World/Attribute.h"
#include "World/Class.h"
#include "World/Dynamic.h"
#include "World/Export.h"
#include "World/History.h"
#include "World/Keeper.h"
#include "World/MetaWorld.h"
#include "World/Method.h"
#include "World/Object.h"
#include "World/Observers.h"
#include "World/Picture.h"
#include "World/Relation.h"
#include "World/State.h"
#include "World/Type.h"
#include "World/World.h"
#include "World/WorldManager.h"

#endif  // WORLD_MOVRAWORLD_H_
