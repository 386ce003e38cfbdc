// The lines of README.md's section "Undo and redo", run on the robot of its
// first example: the example's declarations come from its extracted source
// (its main renamed), the lines from their own extracted block.
#define main ReadmeFirstExample
#include "ReadmeExample.cpp"
#undef main

int main() {
  TMetaWorldOf<> meta;
  auto& robotClass = meta.Define<TRobot>(kRobot, "Robot");
  robotClass.AddAttribute(kSpeed, "speed", TFloatType::GetSingleton(),
                          &TRobot::speed);
  robotClass.AddAttribute(kBattery, "battery", TIntType::GetSingleton(),
                          &TRobot::battery);
  TWorldManager& manager = TWorldManager::GetSingleton();
  manager.RegisterMetaWorld(meta);
  TWorld* world = manager.CreateWorld(1);
  TObject* robot = world->CreateObject(kRobot);
  {
#include "ReadmeHistoryLines.inc"
    // After the lines: undone to the saved state, then redone.
    std::cout << "speed " << robot->ReadFloat(kSpeed)
              << (history.IsClean() ? ", as saved" : ", changed since saved")
              << "\n";
  }
  manager.DeleteWorld(1);
  return 0;
}
