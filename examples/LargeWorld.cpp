// MovraWorldLargeWorld: a world larger than the memory it may use, worked
// through with a lazy world file.
//
//   MovraWorldLargeWorld [objects] [budget] [file]
//
// builds a world of `objects` particles (200,000 by default) in the file
// (large-world.world by default) while never holding more than `budget`
// (5,000) of them live, moves every particle a few steps in windows of
// `budget` objects, saving after each step, and finally reads the file back
// with a second world and checks every particle. Forgotten particles cost
// the world a few dozen bytes each; their states live in the file, and the
// ones changed since the last save in the binding's scratch database.
//
// It prints what it did, the most objects it held live and its peak memory,
// and exits with status 1 if a particle is not where it should be.
#include <sys/resource.h>
#include <sys/stat.h>

#include <World/MovraWorld.h>
#include <World/Store/Store.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Movra::World;

namespace {

enum : unsigned int { kParticleClass = 1 };
enum : unsigned int { kX = 1, kY, kVX, kVY, kMass, kName, kSteps };
enum : unsigned int { kNext = 1 };  // the particle launched after this one
const int kMoves = 2;

class TParticle : public TObject {
 public:
  TParticle(TWorld& home, unsigned int objectID, const TClass& particleClass)
      : TObject(home, objectID), cls(particleClass) {}
  const TClass& GetClass() const override { return cls; }
  double x = 0;
  double y = 0;
  float vx = 0;
  float vy = 0;
  float mass = 1;
  char name[24] = {};
  int steps = 0;

 private:
  const TClass& cls;
};

class TParticleClass : public TClass {
 public:
  TParticleClass() : TClass(kParticleClass, "Particle") {
    AddAttribute(kX, "x", TDoubleType::GetSingleton(), &TParticle::x);
    AddAttribute(kY, "y", TDoubleType::GetSingleton(), &TParticle::y);
    AddAttribute(kVX, "vx", TFloatType::GetSingleton(), &TParticle::vx);
    AddAttribute(kVY, "vy", TFloatType::GetSingleton(), &TParticle::vy);
    AddAttribute(kMass, "mass", TFloatType::GetSingleton(), &TParticle::mass);
    AddAttribute(kName, "name", TStringType::GetSingleton(), &TParticle::name);
    AddAttribute(kSteps, "steps", TIntType::GetSingleton(), &TParticle::steps);
    AddRelation(kNext, "next", TRelation::One, TRelation::Aggregation);
    AddBackRelation(kNext, "previous", TRelation::One, TRelation::Aggregation);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TParticle(world, objectID, *this);
  }
};

class TParticleModel : public TMetaWorld {
 public:
  TParticleModel() { AddClass(particle); }
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
  TParticleClass particle;
};

// Where particle `id` starts and how fast it goes.
double StartX(unsigned int id) { return id % 1000; }
double StartY(unsigned int id) { return id / 1000; }
float SpeedX(unsigned int id) { return static_cast<float>(id % 7) / 4; }
float SpeedY(unsigned int id) { return -static_cast<float>(id % 5) / 8; }

using TClock = std::chrono::steady_clock;
double Since(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

long PeakMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The most objects live at once, over the whole run.
unsigned int maxLive = 0;

void NoteLive(const TWorld& world) {
  if (world.GetObjectCount() > maxLive) maxLive = world.GetObjectCount();
}

// Recalls objects `first` to `last`, lets `work` act on each, forgets them.
template <class Work>
void Window(TWorld& world, unsigned int first, unsigned int last,
            const Work& work) {
  for (unsigned int id = first; id <= last; ++id) {
    work(*static_cast<TParticle*>(world.RecallObject(id)));
  }
  NoteLive(world);
  for (unsigned int id = first; id <= last; ++id) world.ForgetObject(id);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned int objects =
      argc > 1 ? static_cast<unsigned int>(std::strtoul(argv[1], 0, 10))
               : 200000;
  const unsigned int budget =
      argc > 2 ? static_cast<unsigned int>(std::strtoul(argv[2], 0, 10)) : 5000;
  const std::string path = argc > 3 ? argv[3] : "large-world.world";
  if (objects == 0 || budget == 0) {
    std::fprintf(stderr, "usage: %s [objects] [budget] [file]\n", argv[0]);
    return 2;
  }
  std::printf("A world of %u particles, at most %u live at a time, in %s\n",
              objects, budget, path.c_str());
  const TParticleModel model;
  int wrong = 0;
  try {
    // 1. Build the world batch by batch: create, save, forget.
    TClock::time_point start = TClock::now();
    std::remove(path.c_str());
    {
      std::unique_ptr<TWorld> empty(model.InstantiateWorld(1));
      TWorldFile::Save(*empty, path);
    }
    std::unique_ptr<TWorld> world(model.InstantiateWorld(1));
    TLazyWorldFile file(*world, path);
    for (unsigned int first = 1; first <= objects; first += budget) {
      const unsigned int last = std::min(objects, first + budget - 1);
      for (unsigned int id = first; id <= last; ++id) {
        auto* particle =
            static_cast<TParticle*>(world->CreateObject(kParticleClass));
        particle->x = StartX(id);
        particle->y = StartY(id);
        particle->vx = SpeedX(id);
        particle->vy = SpeedY(id);
        std::snprintf(particle->name, sizeof particle->name, "particle %u", id);
        if (id > first) world->GetObjectByID(id - 1)->Relate(kNext, id);
      }
      NoteLive(*world);
      file.Save();
      for (unsigned int id = first; id <= last; ++id) world->ForgetObject(id);
    }
    std::printf("  built and saved in %.2f s\n", Since(start));

    // 2. Move every particle, window by window; save after each move.
    for (int move = 1; move <= kMoves; ++move) {
      start = TClock::now();
      for (unsigned int first = 1; first <= objects; first += budget) {
        Window(*world, first, std::min(objects, first + budget - 1),
               [](TParticle& particle) {
                 particle.WriteDouble(kX, particle.x + particle.vx);
                 particle.WriteDouble(kY, particle.y + particle.vy);
                 particle.WriteInt(kSteps, particle.steps + 1);
               });
      }
      file.Save();
      std::printf("  move %d: %zu rows saved in %.2f s\n", move,
                  file.GetSavedRows(), Since(start));
    }
  } catch (const TWorldFileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }

  // 3. A second world reads the file back and checks every particle.
  try {
    const TClock::time_point start = TClock::now();
    std::unique_ptr<TWorld> world(model.InstantiateWorld(2));
    TLazyWorldFile file(*world, path);
    if (world->GetForgottenObjects().size() != objects) ++wrong;
    for (unsigned int first = 1; first <= objects; first += budget) {
      const unsigned int last = std::min(objects, first + budget - 1);
      Window(*world, first, last, [&](TParticle& particle) {
        const unsigned int id = particle.GetID();
        const bool linked =
            id == last || particle.HasRelatedObject(kNext, id + 1);
        if (particle.x != StartX(id) + kMoves * SpeedX(id) ||
            particle.y != StartY(id) + kMoves * SpeedY(id) ||
            particle.steps != kMoves || !linked) {
          ++wrong;
        }
      });
    }
    std::printf("  read back and checked in %.2f s: %s\n", Since(start),
                wrong == 0 ? "every particle in place" : "WRONG particles");
  } catch (const TWorldFileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }

  struct stat info;
  const long fileMiB = ::stat(path.c_str(), &info) == 0
                           ? static_cast<long>(info.st_size >> 20)
                           : -1;
  std::printf(
      "  at most %u objects were live; the file holds %ld MiB; peak memory "
      "%ld MiB\n",
      maxLive, fileMiB, PeakMiB());
  if (maxLive > budget) {
    std::printf("  the budget was exceeded\n");
    return 1;
  }
  return wrong == 0 ? 0 : 1;
}
