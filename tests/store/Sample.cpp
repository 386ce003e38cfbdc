// Writes a small world of known content into the file named on the command
// line, for the test that reads it back with Python's sqlite3 module
// (read_world.py checks exactly what this program writes).
#include <World/Keeper.h>
#include <World/MovraWorld.h>
#include <World/Store/Store.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

using namespace Movra::World;

namespace {

// A value kind of the host's own: its values are not saved, the schema names
// it.
class TColorType : public TType {
 public:
  const std::string& GetName() const override {
    static const std::string name = "Color";
    return name;
  }
  unsigned int GetTypeID() const override { return 20; }
  void Write(void* storage, const void* source) const override {
    std::memcpy(storage, source, sizeof(int));
  }
  void Read(const void* storage, void* destination) const override {
    std::memcpy(destination, storage, sizeof(int));
  }
  bool Compare(const void* a, const void* b) const override {
    return std::memcmp(a, b, sizeof(int)) == 0;
  }
};

const TColorType kColor;

class TRobot : public TObject {
 public:
  TRobot(TWorld& home, unsigned int objectID, const TClass& robotClass)
      : TObject(home, objectID), cls(robotClass) {}
  const TClass& GetClass() const override { return cls; }
  float speed = 0;
  double mass = 0;
  std::int32_t serial = 0;
  short layer = 0;
  int battery = 0;
  char grade = 0;
  char name[16] = {};
  unsigned short label[8] = {};
  struct tm built = {};
  int color = 0;

 private:
  const TClass& cls;
};

class TRobotClass : public TClass {
 public:
  TRobotClass() : TClass(1, "Robot") {
    AddAttribute(1, "speed", TFloatType::GetSingleton(), &TRobot::speed);
    AddAttribute(2, "mass", TDoubleType::GetSingleton(), &TRobot::mass);
    AddAttribute(3, "serial", TLongType::GetSingleton(), &TRobot::serial);
    AddAttribute(4, "layer", TShortType::GetSingleton(), &TRobot::layer);
    AddAttribute(5, "battery", TIntType::GetSingleton(), &TRobot::battery);
    AddAttribute(6, "grade", TCharType::GetSingleton(), &TRobot::grade);
    AddAttribute(7, "name", TStringType::GetSingleton(), &TRobot::name);
    AddAttribute(8, "label", TWideStringType::GetSingleton(), &TRobot::label);
    AddAttribute(9, "built", TDateTimeType::GetSingleton(), &TRobot::built);
    AddAttribute(12, "color", kColor, &TRobot::color);
    AddRelation(10, "arms", TRelation::Many, TRelation::Composition);
    AddBackRelation(10, "body", TRelation::One, TRelation::Composition);
    AddRelation(11, "pal", TRelation::One, TRelation::Aggregation);
    AddBackRelation(11, "palOf", TRelation::Many, TRelation::Aggregation);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TRobot(world, objectID, *this);
  }
};

class TArm : public TObject {
 public:
  TArm(TWorld& home, unsigned int objectID, const TClass& armClass)
      : TObject(home, objectID), cls(armClass) {}
  const TClass& GetClass() const override { return cls; }
  float length = 0;
  char name[16] = {};

 private:
  const TClass& cls;
};

class TArmClass : public TClass {
 public:
  TArmClass() : TClass(2, "Arm") {
    AddAttribute(1, "length", TFloatType::GetSingleton(), &TArm::length);
    // Attribute IDs belong to a class: "name" has 7 here as in the robot, while 1 is the length
    // here and the speed there.
    AddAttribute(7, "name", TStringType::GetSingleton(), &TArm::name);
    // The receiving end of the robot's relation 10: an arm has at most one body.
    AddBackRelation(10, "body", TRelation::One, TRelation::Composition);
  }
  TObject* InstantiateObject(TWorld& world,
                             unsigned int objectID) const override {
    return new TArm(world, objectID, *this);
  }
};

// A class without objects: the save lists it all the same.
class TDockClass : public TClass {
 public:
  TDockClass() : TClass(3, "Dock") {}
  TObject* InstantiateObject(TWorld&, unsigned int) const override {
    return nullptr;
  }
};

class TSampleMeta : public TMetaWorld {
 public:
  TWorld* InstantiateWorld(unsigned int worldID) const override {
    return new TWorld(worldID, *this);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  TRobotClass robotClass;
  TArmClass armClass;
  TDockClass dockClass;
  TSampleMeta meta;
  meta.AddClass(robotClass);
  meta.AddClass(armClass);
  meta.AddClass(dockClass);
  std::unique_ptr<TWorld> world(meta.InstantiateWorld(7));
  TObjectKeeper keeper(*world);

  auto* robot = static_cast<TRobot*>(world->CreateObject(1));  // 1
  robot->speed = 2.5f;
  robot->mass = 80.25;
  robot->serial = -123456;
  robot->layer = -7;
  robot->battery = 75;
  robot->grade = 'B';
  std::strcpy(robot->name, "R2");
  robot->label[0] = 0x00FC;  // u with diaeresis
  robot->label[1] = 0x20AC;  // euro sign
  robot->built.tm_sec = 1;
  robot->built.tm_min = 2;
  robot->built.tm_hour = 3;
  robot->built.tm_mday = 4;
  robot->built.tm_mon = 5;
  robot->built.tm_year = 123;
  robot->built.tm_wday = 6;
  robot->built.tm_yday = 7;
  robot->built.tm_isdst = -1;
  robot->color = 0x00FF00;
  for (float length : {0.5f, 0.75f}) {  // 2 and 3
    auto* arm = static_cast<TArm*>(world->CreateObject(2));
    arm->length = length;
    std::snprintf(arm->name, sizeof arm->name, "arm %u", arm->GetID());
    robot->Relate(10, arm->GetID());
  }
  auto* pal = static_cast<TRobot*>(world->CreateObject(1));  // 4
  std::strcpy(pal->name, "Pal");
  pal->grade = static_cast<char>(-100);
  pal->Relate(11, 1);
  auto* sleepy = static_cast<TRobot*>(world->CreateObject(1));  // 5
  std::strcpy(sleepy->name, "Sleepy");
  world->ForgetObject(5);
  world->CreateObject(2);  // 6: forgotten with no state anywhere
  // Pal had an arm and has none now: an empty entry of relation 10.
  pal->Relate(10, 6);
  pal->Unrelate(10, 6);
  world->ForgetObject(6);
  keeper.Drop(6);
  world->RaiseLastObjectID(20);

  try {
    TWorldFile::Save(*world, argv[1]);
  } catch (const TWorldFileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
