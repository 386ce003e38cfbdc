// MovraWorldDemo: a small host program to copy when starting your own.
//
// It describes a document model (an abstract Element with Section, Paragraph
// and Image derived from it), registers it with the world manager, creates a
// world and a handful of objects, traces every change through one object
// observer and one world observer, and lets the library's keeper bring
// forgotten objects back whole. Each numbered section of the output shows
// one part of the library at work.
//
// The demo also checks what it shows and exits with status 1 on a surprise,
// so it doubles as a test.
#include <World/MovraWorld.h>
#ifdef MOVRA_WORLD_DEMO_STORE
#include <World/Store/Store.h>

#include <map>
#endif

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// The environment handed on to Graphviz's dot.
extern char** environ;

using namespace Movra::World;

namespace {

// ------------------------------------------------------------------- the IDs
// Every ID is the host's choice; only object IDs are handed out by the world.
enum : unsigned int {
  kElementClass = 1,
  kSectionClass,
  kParagraphClass,
  kImageClass
};
enum : unsigned int {
  kTitle = 1,
  kModified = 2,
  kRevision = 3,    // every element
  kNumbering = 10,  // Section
  kBody = 20,
  kWordCount = 21,  // Paragraph
  kWidth = 30,
  kHeight = 31,
  kScale = 32,
  kDpi = 33  // Image
};
enum : unsigned int { kParagraphs = 1, kFigure = 2 };  // relations
enum : unsigned int { kAppend = 1 };                   // methods
const unsigned int kWorldID = 1;

// ---------------------------------------------------------- the host objects
// Attribute values are plain data members. Their types must be the stored
// forms of the value kinds: Long is 32 bits, String a char array that the
// library fills in place, DateTime a struct tm. The base, THostObject,
// keeps the class that built the object and answers GetClass with it.
class TElement : public THostObject {
 public:
  using THostObject::THostObject;
  // Element is abstract (its destructor is pure): its class builds no
  // objects, so no world holds a bare element.
  ~TElement() override = 0;
  char title[48] = {};
  struct tm modified = {};
  std::int32_t revision = 0;
};
TElement::~TElement() = default;

class TSection : public TElement {
 public:
  using TElement::TElement;
  char numbering = 0;  // 'A', '1', 'i': how its paragraphs are numbered
};

class TParagraph : public TElement {
 public:
  using TElement::TElement;

  // The method "Append", run late-bound by ID. Arguments: the text to add
  // (const char*) and the separator to put before it (char). It writes
  // through the library, by ID, so observers hear of both changes.
  void Append(const std::vector<const void*>& arguments) {
    const char* text = static_cast<const char*>(arguments[0]);
    const char separator = *static_cast<const char*>(arguments[1]);
    std::string joined = body;
    if (!joined.empty()) joined += separator;
    joined += text;
    if (joined.size() >= sizeof body) joined.resize(sizeof body - 1);
    std::istringstream words(joined);
    int count = 0;
    for (std::string word; words >> word;) ++count;
    WriteString(kBody, joined.data());
    WriteInt(kWordCount, count);
  }

  char body[160] = {};
  int wordCount = 0;
};

class TImage : public TElement {
 public:
  using TElement::TElement;
  short width = 0;
  short height = 0;
  float scale = 1.0f;
  double dpi = 72.0;
};

// ---------------------------------------------------------- the data model
// Each class is defined from its host type (TMetaWorld::Define): its
// factory builds that type, and the meta world owns it and builds plain
// worlds. A derived class copies its parent's descriptors when it is
// defined, so the parent must be complete by then. The meta world must
// outlive every world.
TMetaWorldOf<> DefineModel() {
  TMetaWorldOf<> model;
  auto& element = model.Define<TElement>(kElementClass, "Element");
  // Texts are defined from their members, so that their capacity is known:
  // a world file then brings them back (a file is not trusted with a member
  // of unknown size).
  element.AddAttribute(kTitle, "title", TStringType::GetSingleton(),
                       &TElement::title);
  element.AddAttribute(kModified, "modified", TDateTimeType::GetSingleton(),
                       AttributeMember(&TElement::modified));
  element.AddAttribute(kRevision, "revision", TLongType::GetSingleton(),
                       AttributeMember(&TElement::revision));

  auto& section = model.Define<TSection>(kSectionClass, "Section", element);
  section.AddAttribute(kNumbering, "numbering", TCharType::GetSingleton(),
                       AttributeMember(&TSection::numbering));
  // A section owns its paragraphs: deleting it deletes them.
  section.AddRelation(kParagraphs, "paragraphs", TRelation::Many,
                      TRelation::Composition);

  auto& paragraph =
      model.Define<TParagraph>(kParagraphClass, "Paragraph", element);
  paragraph.AddAttribute(kBody, "body", TStringType::GetSingleton(),
                         &TParagraph::body);
  paragraph.AddAttribute(kWordCount, "wordCount", TIntType::GetSingleton(),
                         AttributeMember(&TParagraph::wordCount));
  // The target end of "paragraphs", and the owner end of "figure": at most
  // one image, which is part of the paragraph.
  paragraph.AddBackRelation(kParagraphs, "paragraphs", TRelation::Many,
                            TRelation::Composition);
  paragraph.AddRelation(kFigure, "figure", TRelation::One,
                        TRelation::Composition);
  // The arguments are a convention between caller and callback: the
  // library passes the pointers on unchecked.
  paragraph.AddMethod(kAppend, "Append", MethodCallback(&TParagraph::Append));

  auto& image = model.Define<TImage>(kImageClass, "Image", element);
  image.AddAttribute(kWidth, "width", TShortType::GetSingleton(),
                     AttributeMember(&TImage::width));
  image.AddAttribute(kHeight, "height", TShortType::GetSingleton(),
                     AttributeMember(&TImage::height));
  image.AddAttribute(kScale, "scale", TFloatType::GetSingleton(),
                     AttributeMember(&TImage::scale));
  image.AddAttribute(kDpi, "dpi", TDoubleType::GetSingleton(),
                     AttributeMember(&TImage::dpi));
  image.AddBackRelation(kFigure, "figure", TRelation::One,
                        TRelation::Composition);
  return model;
}

const TMetaWorld& Model() {
  static const TMetaWorldOf<> model = DefineModel();
  return model;
}

// ------------------------------------------------------------ printing
std::string Label(const TObject& object) {
  return object.GetClass().GetName() + "#" + std::to_string(object.GetID());
}

std::string Show(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
std::string Show(long value) { return std::to_string(value); }
std::string Show(int value) { return std::to_string(value); }
std::string Show(const char* text) { return '"' + std::string(text) + '"'; }
std::string Show(char value) {
  return value == 0 ? "(none)" : std::string("'") + value + "'";
}
std::string Show(const unsigned short* text) {
  std::string narrow;  // enough for the ASCII range
  for (; *text != 0; ++text)
    narrow += *text < 128 ? static_cast<char>(*text) : '?';
  return Show(narrow.c_str());
}
std::string Show(const struct tm& date) {
  if (date.tm_year == 0 && date.tm_mday == 0) return "(unset)";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &date);
  return text;
}

// The value an attribute holds now, and the one a write is about to store
// (in the form of the typed write: a long for Long, the first character of
// the text for String, and so on), by value type ID: Double 0, Float 1,
// Long 2, Short 3, Int 4, Char 5, String 6, WString 7, DateTime 8. (The
// demo writes Long only through WriteLong, which passes a long; the generic
// Write would pass the stored 32-bit form.)
std::string OldValue(const TObject& object, const TAttribute& attribute) {
  switch (attribute.GetType().GetTypeID()) {
    case 0:
      return Show(object.ReadDouble(attribute));
    case 1:
      return Show(object.ReadFloat(attribute));
    case 2:
      return Show(object.ReadLong(attribute));
    case 3:
      return Show(object.ReadShort(attribute));
    case 4:
      return Show(object.ReadInt(attribute));
    case 5:
      return Show(object.ReadChar(attribute));
    case 6:
      return Show(object.ReadString(attribute));
    case 7:
      return Show(object.ReadWideString(attribute));
    case 8:
      return Show(object.ReadDateTime(attribute));
  }
  return "?";
}

std::string NewValue(const TAttribute& attribute, const void* value) {
  switch (attribute.GetType().GetTypeID()) {
    case 0:
      return Show(*static_cast<const double*>(value));
    case 1:
      return Show(*static_cast<const float*>(value));
    case 2:
      return Show(*static_cast<const long*>(value));
    case 3:
      return Show(*static_cast<const short*>(value));
    case 4:
      return Show(*static_cast<const int*>(value));
    case 5:
      return Show(*static_cast<const char*>(value));
    case 6:
      return Show(static_cast<const char*>(value));
    case 7:
      return Show(static_cast<const unsigned short*>(value));
    case 8:
      return Show(*static_cast<const struct tm*>(value));
  }
  return "?";
}

// ------------------------------------------------------------ observers
// Registered with every object; prints each attribute write and link change.
class TObjectTracer : public IObjectObserver {
 public:
  void OnWrite(TObject& object, const TAttribute& attribute,
               const void* newValue) override {
    ++events;  // the old value is still stored: read it from the object
    std::cout << "    write " << Label(object) << "." << attribute.GetName()
              << ": " << OldValue(object, attribute) << " → "
              << NewValue(attribute, newValue) << "\n";
  }
  void OnRelate(TObject& owner, TObject& target,
                const TRelation& relation) override {
    ++events;
    std::cout << "    relate " << Label(owner) << " -" << relation.GetName()
              << "-> " << Label(target) << "\n";
  }
  void OnUnrelate(TObject& owner, TObject& target,
                  const TRelation& relation) override {
    ++events;
    std::cout << "    unrelate " << Label(owner) << " -" << relation.GetName()
              << "-> " << Label(target) << "\n";
  }
  void OnReserved1() override {}
  void OnReserved2() override {}

  unsigned int events = 0;
};

// Registered with the world: prints object lifecycle events and attaches the
// object tracer to every new or recalled instance. It saves nothing of a
// forgotten object: the keeper (section 3) does that for the whole object.
class TWorldTracer : public IWorldObserver {
 public:
  explicit TWorldTracer(TObjectTracer& tracer) : objectTracer(tracer) {}

  void OnCreateObject(TWorld&, TObject& object) override {
    std::cout << "    create " << Label(object) << "\n";
    object.AddObserver(objectTracer);
  }
  void OnDeleteObject(TWorld&, TObject& object) override {
    std::cout << "    delete " << Label(object) << "\n";
  }
  void OnForgetObject(TWorld&, TObject& object) override {
    std::cout << "    forget " << Label(object) << "\n";
  }
  void OnRecallObject(TWorld&, TObject& object) override {
    // The keeper stands before this observer, so the new instance already
    // holds what the forgotten one held.
    object.AddObserver(objectTracer);
    std::cout << "    recall " << Label(object) << ", title "
              << Show(object.ReadString(kTitle)) << "\n";
  }

 private:
  TObjectTracer& objectTracer;
};

// ------------------------------------------------------------ helpers
int failures = 0;
void Expect(bool condition, const char* what) {
  if (!condition) {
    ++failures;
    std::cout << "    !! unexpected: " << what << "\n";
  }
}

void Heading(const char* title) { std::cout << "\n== " << title << " ==\n"; }
void Step(const std::string& text) { std::cout << "  " << text << "\n"; }
void Note(const std::string& text) { std::cout << "    " << text << "\n"; }

// The text writes take a char*; the library copies the text and never
// changes it, so a std::string's buffer does.
void SetText(TObject& object, unsigned int attributeID, std::string text) {
  object.WriteString(attributeID, text.data());
}

struct tm Date(int year, int month, int day, int hour, int minute) {
  struct tm date = {};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_hour = hour;
  date.tm_min = minute;
  return date;
}

std::string List(TObject& owner, unsigned int relationID) {
  std::vector<const TObject*> targets;
  owner.GetRelatedObjects(relationID, targets);
  std::string text;
  for (const TObject* target : targets)
    text += " " + (target ? Label(*target) : "(not live)");
  return text.empty() ? " (nothing)" : text;
}

// ===========================================================
// Forgetting and recalling through the keeper.
//
// A TObjectKeeper, registered first among the world's observers, captures
// every object the world forgets and restores it when it is recalled: its
// attributes and both of its relation stores, with whatever relation
// operations changed while it was forgotten. The host writes no save code.
// Objects are passed by reference to their pointers, since forgetting
// destroys an instance and recalling builds a new one.
void ForgetAndRecallThroughTheKeeper(TWorld& world, const TObjectKeeper& keeper,
                                     TObject*& section, TObject*& usage,
                                     TObject*& photo) {
  Heading("3. Forgetting and recalling, kept whole by the keeper");
  const unsigned int photoID = photo->GetID();
  Step("ForgetObject(4): the instance goes, the keeper keeps its state:");
  world.ForgetObject(photoID);
  photo = nullptr;  // destroyed by the world
  const char* state = nullptr;
  std::size_t size = 0;
  Expect(keeper.Find(photoID, state, size), "the keeper kept nothing");
  Note("the keeper holds " + std::to_string(size) + " bytes for Image#4");
  Step(
      "Paragraph#3.Relate(figure, 4): the image is recalled for the call, then "
      "forgotten again, with the link:");
  Expect(usage->Relate(kFigure, photoID),
         "Relate with a forgotten target failed");
  Expect(world.GetObjectByID(photoID) == nullptr,
         "the target was not forgotten again");
  Step("RecallObject(4), for good this time: everything came back:");
  photo = world.RecallObject(photoID);
  if (photo == nullptr) {
    Expect(false, "the image could not be recalled");
    return;
  }
  Note("title " + Show(photo->ReadString(kTitle)) + ", " +
       Show(photo->ReadShort(kWidth)) + " x " +
       Show(photo->ReadShort(kHeight)) + ", scale " +
       Show(photo->ReadFloat(kScale)) + ", " + Show(photo->ReadDouble(kDpi)) +
       " dpi");
  const bool backLink = photo->HasBackRelatedObject(kFigure, usage->GetID());
  Note(std::string("back link to Paragraph#3: ") + (backLink ? "yes" : "no") +
       "; Paragraph#3 lists:" + List(*usage, kFigure));
  Expect(
      std::string(photo->ReadString(kTitle)) == "Harbour at dusk" &&
          photo->ReadShort(kWidth) == 640 && photo->ReadShort(kHeight) == 480 &&
          photo->ReadFloat(kScale) == 0.5f && photo->ReadDouble(kDpi) == 300.0,
      "the image's attributes did not come back");
  Expect(backLink, "the image's back link did not come back");

  const unsigned int sectionID = section->GetID();
  Step("ForgetObject(1) and RecallObject(1): the composite and its parts:");
  world.ForgetObject(sectionID);
  section = world.RecallObject(sectionID);
  if (section == nullptr) {
    Expect(false, "the section could not be recalled");
    return;
  }
  Note("Section#1 " + Show(section->ReadString(kTitle)) + ", revision " +
       Show(section->ReadLong(kRevision)) +
       ", lists:" + List(*section, kParagraphs));
  Expect(section->HasRelatedObject(kParagraphs, 2) &&
             section->HasRelatedObject(kParagraphs, 3),
         "the section lists no parts after its recall");
  Expect(keeper.GetCount() == 0, "states are kept for live objects");
}
// ==================================================================

// ==================================================================
// The world as a picture.
//
// TPicture draws a world as a Graphviz DOT graph: a box per object with the
// attributes chosen (here the title), an arrow per link, compositions with a
// filled diamond, forgotten objects dashed. The picture goes into the file
// `dotName` in the current directory and, where Graphviz's dot is on PATH,
// is rendered as an SVG beside it; the demo says where each went. dot runs
// from an argument vector, never through a shell. False on a surprise: the
// picture cannot be written, or dot fails.

// `name` with the current directory in front, when it is relative.
std::string FullPath(const std::string& name) {
  std::vector<char> directory(4096);
  if (name.empty() || name[0] == '/' ||
      ::getcwd(directory.data(), directory.size()) == nullptr) {
    return name;
  }
  return std::string(directory.data()) + "/" + name;
}

bool DrawTheWorld(const TWorld& world, const std::string& dotName) {
  TPictureOptions options;
  options.attributeIDs = {kTitle};
  {
    std::ofstream out(dotName, std::ios::binary | std::ios::trunc);
    TPicture(world, options).WriteDot(out);
    out.close();
    if (!out) {
      Note("!! cannot write " + FullPath(dotName));
      return false;
    }
  }
  Step("The world as a picture, TPicture(world, options).WriteDot:");
  Note(FullPath(dotName));

  const std::string svgName =
      dotName.substr(0, dotName.find_last_of('.')) + ".svg";
  std::vector<std::string> arguments{"dot", "-Tsvg", "-o", svgName, dotName};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned =
      ::posix_spawnp(&child, "dot", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    Note(spawned == ENOENT
             ? "Graphviz's dot is not on PATH, so no SVG: render it with "
               "dot -Tsvg " +
                   dotName + " > " + svgName
             : "!! cannot run dot: " + std::string(std::strerror(spawned)));
    return spawned == ENOENT;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Note("!! dot could not render the picture");
    return false;
  }
  Step("Rendered by Graphviz's dot:");
  Note(FullPath(svgName));
  return true;
}
// ==================================================================
#ifdef MOVRA_WORLD_DEMO_STORE
// ------------------------------------------------------------ world files
// A world saved into a file (TWorldFile::Save), the file loaded into a
// second world (Load), and the file opened lazily by a third world
// (TLazyWorldFile), which recalls one object from it. The keeper of the
// first world hands the states of its forgotten objects to the save.

// Every live object's state and every forgotten object's class, by ID.
std::map<unsigned int, std::string> WorldContents(const TWorld& world) {
  std::map<unsigned int, std::string> contents;
  for (const auto& entry : world.GetAllObjects()) {
    TObjectState::Capture(*entry.second, contents[entry.first]);
  }
  for (const auto& entry : world.GetForgottenObjects()) {
    contents[entry.first] = "forgotten " + std::to_string(entry.second);
  }
  return contents;
}

void WorldFiles(TWorldManager& manager) {
  Heading("Worlds in files");
  // In the current directory, and kept: movraworld looks inside it.
  const std::string path = "demo.world";
  TWorld* source = manager.CreateWorld(10);
  TWorld* copy = manager.CreateWorld(11);
  TWorld* lazy = manager.CreateWorld(12);
  if (source == nullptr || copy == nullptr || lazy == nullptr) {
    Expect(false, "the worlds of this section were not built");
    return;
  }
  TObjectKeeper sourceKeeper(*source);
  TObject* chapter = source->CreateObject(kSectionClass);
  SetText(*chapter, kTitle, "Saved work");
  unsigned int paragraphID = 0;
  for (const char* title : {"Why save", "How to load"}) {
    TObject* paragraph = source->CreateObject(kParagraphClass);
    SetText(*paragraph, kTitle, title);
    chapter->Relate(kParagraphs, paragraph->GetID());
    paragraphID = paragraph->GetID();
  }
  TObject* figure = source->CreateObject(kImageClass);
  figure->WriteShort(kWidth, 800);
  const unsigned int figureID = figure->GetID();
  source->GetObjectByID(paragraphID)->Relate(kFigure, figureID);
  source->ForgetObject(figureID);  // its state is with the keeper
  figure = nullptr;                // destroyed by the world
  Step("TWorldFile::Save: 3 live objects and 1 forgotten, in one transaction:");
  Note(FullPath(path));

  TObjectKeeper copyKeeper(*copy);
  TObjectKeeper* keepers[] = {&sourceKeeper, &copyKeeper};
  try {
    TWorldFile::Save(*source, path);
    Step("TWorldFile::Load into a second world:");
    const TWorldFileReport report = TWorldFile::Load(*copy, path);
    Expect(report.IsEmpty(), "the file differs from the model");
    const bool equal = WorldContents(*copy) == WorldContents(*source) &&
                       copy->GetLastObjectID() == source->GetLastObjectID();
    Note(std::string(equal ? "equal" : "!! not equal") +
         ": every object under its ID with its attributes and both stores, "
         "the forgotten image forgotten, the counter at " +
         std::to_string(copy->GetLastObjectID()));
    Expect(equal, "the loaded world differs from the saved one");
    // The forgotten image comes back whole in both worlds.
    std::string kept[2];
    for (int k = 0; k < 2; ++k) {
      if (TObject* image = keepers[k]->GetWorld()->RecallObject(figureID)) {
        TObjectState::Capture(*image, kept[k]);
      }
    }
    Expect(!kept[0].empty() && kept[0] == kept[1],
           "the forgotten image came back otherwise");

    Step("TLazyWorldFile: a third world opens the file lazily:");
    {
      TLazyWorldFile file(*lazy, path);
      Note(std::to_string(lazy->GetForgottenObjects().size()) +
           " objects filed forgotten, " +
           std::to_string(lazy->GetObjectCount()) + " instances built");
      Expect(lazy->GetObjectCount() == 0, "the lazy opening built objects");
      TObject* recalled = lazy->RecallObject(paragraphID);
      Expect(recalled != nullptr, "the paragraph was not recalled");
      if (recalled != nullptr) {
        Note("RecallObject(" + std::to_string(paragraphID) +
             "): " + Label(*recalled) + " " +
             Show(recalled->ReadString(kTitle)) + ", owner " +
             Show(recalled->HasBackRelatedObject(kParagraphs, chapter->GetID())
                      ? "Section#1"
                      : "none") +
             ", figure" + List(*recalled, kFigure));
        SetText(*recalled, kTitle, "How to load, lazily");
        lazy->ForgetObject(paragraphID);
      }
      file.Save();
      Note("changed, forgotten, saved: " + std::to_string(file.GetSavedRows()) +
           " row written");
      Expect(file.GetSavedRows() == 1, "the lazy save wrote more than one row");
    }
  } catch (const TWorldFileError& error) {
    Expect(false, error.what());
  }
  manager.DeleteWorld(12);
  manager.DeleteWorld(11);
  manager.DeleteWorld(10);
}
#endif  // MOVRA_WORLD_DEMO_STORE

// ==================================================================
// Undo and redo.
//
// A separate world with a history: a document edited in named steps, a
// section deleted with its parts, then every step undone and redone, the
// world printed after each.

// One line per live object: its title and what it links to.
void PrintWorld(TWorld& world) {
  for (const auto& entry : world.GetAllObjects()) {
    TObject& object = *entry.second;
    std::string line = Label(object) + " \"" + object.ReadString(kTitle) + "\"";
    if (object.GetClass().HasRelation(kParagraphs)) {
      line += ", paragraphs:" + List(object, kParagraphs);
    }
    if (object.GetClass().HasRelation(kFigure)) {
      line += ", figure:" + List(object, kFigure);
    }
    Note(line);
  }
  if (world.GetObjectCount() == 0) Note("(no objects)");
}

void UndoAndRedo(TWorldManager& manager) {
  Heading("7. Undo and redo");
  TWorld* world = manager.CreateWorld(kWorldID + 1);
  if (world == nullptr) return;
  // The history stands first among the world's observers, so a view added
  // later sees every object it brings back whole.
  THistory history(*world);

  Step("Steps, each a named group of changes:");
  history.BeginStep("Add a section");
  TObject* section = world->CreateObject(kSectionClass);
  SetText(*section, kTitle, "Getting started");
  history.EndStep();
  PrintWorld(*world);
  TObject* paragraph = nullptr;
  {
    THistory::TStepGuard step(history, "Write two paragraphs");
    for (const char* title : {"Install", "First run"}) {
      paragraph = world->CreateObject(kParagraphClass);
      SetText(*paragraph, kTitle, title);
      section->Relate(kParagraphs, paragraph->GetID());
    }
  }
  PrintWorld(*world);
  {
    THistory::TStepGuard step(history, "Add a screenshot");
    TObject* image = world->CreateObject(kImageClass);
    SetText(*image, kTitle, "Screenshot");
    image->WriteShort(kWidth, 640);
    paragraph->Relate(kFigure, image->GetID());
  }
  PrintWorld(*world);
  history.SetCleanMark();  // saved here
  Step("Typing into a title, merged into one step:");
  history.SetMergeWrites(true);
  for (const char* text : {"Getting", "Getting going", "Getting going fast"}) {
    SetText(*section, kTitle, text);
  }
  history.SetMergeWrites(false);
  PrintWorld(*world);
  Step("Deleting the section takes its paragraphs and the screenshot along:");
  world->DeleteObject(section->GetID());
  section = paragraph = nullptr;  // destroyed
  PrintWorld(*world);

  Step("Undo, step by step:");
  const std::size_t steps = history.GetUndoCount();
  while (history.CanUndo()) {
    const std::string label = history.GetUndoLabel();
    history.Undo();
    Note("undone \"" + label + "\"" +
         (history.IsClean() ? " (the saved state)" : ""));
    PrintWorld(*world);
  }
  Expect(world->GetObjectCount() == 0, "undo left objects behind");
  Step("Redo, step by step:");
  while (history.CanRedo()) {
    const std::string label = history.GetRedoLabel();
    history.Redo();
    Note("redone \"" + label + "\"");
    PrintWorld(*world);
  }
  Expect(history.GetUndoCount() == steps, "a step was lost");
  Expect(world->GetObjectCount() == 0, "redo did not delete the section");
  manager.DeleteWorld(kWorldID + 1);
}
// ==================================================================
}  // namespace

int main() {
  // Register the data model, then let the manager build the world.
  TWorldManager& manager = TWorldManager::GetSingleton();
  manager.RegisterMetaWorld(Model());
  TWorld* world = manager.CreateWorld(kWorldID);
  if (world == nullptr) return 1;

  // Observers are borrowed: they must outlive their registrations.
  TObjectTracer objectTracer;
  TWorldTracer worldTracer(objectTracer);
  world->AddObserver(worldTracer);
  // The keeper puts itself first in the list, before the tracer: every later
  // observer sees a recalled object whole. It lets go of the world when the
  // world is destroyed.
  TObjectKeeper keeper(*world);

  std::cout
      << "MovraWorld demo: a document of sections, paragraphs and images\n";

  Heading("1. Objects and attributes");
  Step("CreateObject by class ID (the world hands out IDs from 1):");
  TObject* section = world->CreateObject(kSectionClass);
  TObject* intro = world->CreateObject(kParagraphClass);
  TObject* usage = world->CreateObject(kParagraphClass);
  TObject* photo = world->CreateObject(kImageClass);
  TObject* chart = world->CreateObject(kImageClass);
  if (!section || !intro || !usage || !photo || !chart) return 1;
  Expect(world->CreateObject(kElementClass) == nullptr,
         "an abstract element was built");

  Step("Writes by attribute ID, traced old → new:");
  SetText(*section, kTitle, "Getting started");
  section->WriteChar(kNumbering, 'A');
  struct tm written = Date(2024, 5, 14, 9, 30);
  section->WriteDateTime(kModified, written);
  section->WriteLong(kRevision, 1);
  SetText(*intro, kTitle, "Introduction");
  SetText(*usage, kTitle, "First steps");
  SetText(*photo, kTitle, "Harbour at dusk");
  photo->WriteShort(kWidth, 640);
  photo->WriteShort(kHeight, 480);
  photo->WriteFloat(kScale, 0.5f);
  photo->WriteDouble(kDpi, 300.0);
  SetText(*chart, kTitle, "Sales by quarter");

  Step("A later edit of the section:");
  struct tm edited = Date(2024, 5, 15, 17, 5);
  section->WriteDateTime(kModified, edited);
  SetText(*section, kTitle, "Getting started quickly");
  section->WriteLong(kRevision, section->ReadLong(kRevision) + 1);

  Step("Writing the title it already has:");
  const unsigned int before = objectTracer.events;
  SetText(*section, kTitle, "Getting started quickly");
  Note(objectTracer.events == before ? "no event: the value is unchanged"
                                     : "!! an unchanged write was reported");
  Expect(objectTracer.events == before, "an unchanged write notified");

  Step("Method \"Append\" run late-bound by ID, with a text and a separator:");
  const char space = ' ';
  intro->Execute(kAppend, {"Objects live in worlds.", &space});
  intro->Execute(kAppend, {"Observers hear every change.", &space});
  Expect(intro->ReadInt(kWordCount) == 8, "Append counted the words wrongly");

  Heading("2. Relations");
  Step("Section#1.Relate(paragraphs, 2), from the owner's end:");
  Expect(section->Relate(kParagraphs, intro->GetID()),
         "Relate from the owner failed");
  Step(
      "Paragraph#3.Relate(paragraphs, 1), from the target's end (owner still "
      "first):");
  Expect(usage->Relate(kParagraphs, section->GetID()),
         "Relate from the target failed");
  Step("Section#1 lists:" + List(*section, kParagraphs));
  Step("Paragraph#2.Relate(figure, 4):");
  Expect(intro->Relate(kFigure, photo->GetID()), "Relate figure failed");
  Step(
      "Paragraph#2.Relate(figure, 5): figure is One, so the old image goes "
      "first:");
  Expect(intro->Relate(kFigure, chart->GetID()),
         "Relate replacing the figure failed");
  Step("Paragraph#2 lists:" + List(*intro, kFigure));
  Expect(!photo->HasBackRelatedObject(kFigure, intro->GetID()),
         "old figure still names its owner");
  Expect(DrawTheWorld(*world, "demo-world.dot"), "the picture was not drawn");

  ForgetAndRecallThroughTheKeeper(*world, keeper, section, usage, photo);
  if (section == nullptr || photo == nullptr) return 1;

  Heading("4. Deleting a composite");
  Step(
      "DeleteObject(1), recalled above: unlinks first, then the section, then "
      "its parts depth first:");
  world->DeleteObject(section->GetID());
  section = intro = usage = photo = chart = nullptr;  // all destroyed
  Note("live objects left: " + std::to_string(world->GetObjectCount()));
  Expect(world->GetObjectCount() == 0, "parts survived their owner");

  Heading("5. Cloning into a fresh instance");
  Step("A new paragraph to clone:");
  TObject* draft = world->CreateObject(kParagraphClass);
  if (draft == nullptr) return 1;
  SetText(*draft, kTitle, "Release notes");
  SetText(*draft, kBody, "Version 1.0 is out.");
  draft->WriteInt(kWordCount, 4);
  struct tm released = Date(2024, 6, 1, 12, 0);
  draft->WriteDateTime(kModified, released);
  Step(
      "Clone into a blank instance from the class factory (its observer sees "
      "the writes):");
  TObject* fresh = draft->GetClass().InstantiateObject(*world, draft->GetID());
  if (fresh == nullptr) return 1;
  fresh->AddObserver(objectTracer);
  draft->Clone(*fresh);
  Step(
      "SwapObject files the new instance and hands back the old one, which we "
      "delete:");
  TObject* old = world->SwapObject(fresh);
  Expect(old == draft, "SwapObject returned another instance");
  Expect(world->GetObjectByID(fresh->GetID()) == fresh,
         "the new instance is not filed");
  delete old;
  draft = nullptr;
  Note(Label(*fresh) + " is now the new instance, title " +
       Show(fresh->ReadString(kTitle)));

  Heading("6. Shutting down");
  for (const auto& entry : world->GetAllObjects())
    entry.second->RemoveObserver(objectTracer);
  world->RemoveObserver(worldTracer);
  Step("Observers removed; DeleteAllObjects, then DeleteWorld:");
  world->DeleteAllObjects();
  manager.DeleteWorld(kWorldID);
  Expect(manager.GetWorld(kWorldID) == nullptr, "the world is still filed");

  UndoAndRedo(manager);
#ifdef MOVRA_WORLD_DEMO_STORE
  WorldFiles(manager);
#endif

  std::cout << (failures == 0 ? "\nDone.\n" : "\nDone, with surprises.\n");
  return failures == 0 ? 0 : 1;
}
