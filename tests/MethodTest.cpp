// Method and parameter descriptors: the parameter list, copying, and late-bound
// execution of a host member function with an untyped argument vector.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "common/Model.h"
#include "common/Recorder.h"

namespace Movra {
namespace World {
namespace Testing {
namespace {

// Checks that method and parameter descriptors behave as plain values and that a method can call a
// host's member function through a pointer cast to the base object type. The compile-time checks
// pin the callback and member signatures. The fixture then provides two plain samples and a
// calculator, on which the tests execute methods and read back counters. Execution passes the
// argument vector straight through: the callback must know the argument types itself, and the
// object must really have the class the callback came from.
static_assert(
    std::is_same<TMethodCallback,
                 void (TObject::*)(const std::vector<const void*>&)>::value,
    "the callback type");
// The tests copy and assign descriptors by value; without virtual functions there is no dynamic
// type for such a copy to lose.
static_assert(!std::is_polymorphic<TMethod>::value &&
                  !std::is_polymorphic<TParameter>::value,
              "plain values");
static_assert(
    std::is_same<decltype(&TMethod::Execute),
                 void (TMethod::*)(TObject*, const std::vector<const void*>&)
                     const>::value,
    "Execute is const and takes the vector by reference");
static_assert(std::is_same<decltype(&TMethod::AddParameter),
                           const TParameter& (TMethod::*)(const std::string&,
                                                          const TType&)>::value,
              "AddParameter is not const and returns the stored parameter");
static_assert(std::is_same<decltype(&TMethod::GetParameterCount),
                           unsigned int (TMethod::*)() const>::value,
              "");

// A sample object with a method that reads its arguments.
class TCalculator : public TSample {
 public:
  TCalculator(TWorld& owner, unsigned int objectID,
              const TSampleClass& sampleClass)
      : TSample(owner, objectID, sampleClass) {}

  // Adds every argument, each an int, to `total`.
  void Add(const std::vector<const void*>& arguments) {
    // An empty vector still counts as a call, with argumentCount 0 and the total unchanged. Each
    // pointer must refer to a live int, as the loop reads through it without a null check.
    ++calls;
    argumentCount = arguments.size();
    for (const void* argument : arguments)
      total += *static_cast<const int*>(argument);
  }

  int total = 0;
  int calls = 0;
  std::size_t argumentCount = 0;
};

// Declaration order matters: the world takes the meta world, and the objects take the world and
// the class, so those must be built first and destroyed last.
class MethodTest : public testing::Test {
 protected:
  TSampleMetaWorld meta;
  TSampleClass cls{1, "Sample"};
  TWorld world{1, meta};
  TSample sample{world, 1, cls};
  TSample other{world, 2, cls};
  TCalculator calculator{world, 3, cls};
};

// --------------------------------------------------------------- parameters

TEST_F(MethodTest, ParameterDefaultIsAPlaceholder) {
  const TParameter placeholder;
  EXPECT_EQ(placeholder.GetName(), "");
}

TEST_F(MethodTest, ParameterTakesNameThenKindAndCopiesBoth) {
  std::string name = "count";
  const TParameter parameter(name, TIntType::GetSingleton());
  // Changing the source string afterwards shows that the parameter keeps its own copy of the name,
  // while the kind is compared by address because it is a singleton.
  name = "changed";
  EXPECT_EQ(parameter.GetName(), "count");
  EXPECT_EQ(&parameter.GetType(), &TIntType::GetSingleton());

  const TParameter copy(parameter);
  TParameter assigned("other", TStringType::GetSingleton());
  EXPECT_EQ(&(assigned = parameter), &assigned);
  TParameter& alias = assigned;
  assigned = alias;
  // The cast gives both list elements one type; &copy is a pointer to const and &assigned is not,
  // and a braced list of mixed types would not compile here.
  for (const TParameter* p :
       {&copy, static_cast<const TParameter*>(&assigned)}) {
    EXPECT_EQ(p->GetName(), "count");
    EXPECT_EQ(&p->GetType(), &TIntType::GetSingleton());
  }
}

// ------------------------------------------------------------------ methods

TEST_F(MethodTest, DefaultIsAPlaceholder) {
  const TMethod placeholder;
  EXPECT_EQ(placeholder.GetID(), 0u);
  EXPECT_EQ(placeholder.GetName(), "");
  EXPECT_EQ(placeholder.GetParameterCount(), 0u);
}

TEST_F(MethodTest, ConstructorKeepsIdAndNameAndStartsWithoutParameters) {
  std::string name = "Touch";
  const TMethod method(9, name, MethodCallback(&TSample::Touch));
  name = "changed";
  EXPECT_EQ(method.GetID(), 9u);
  EXPECT_EQ(method.GetName(), "Touch");
  EXPECT_EQ(method.GetParameterCount(), 0u);
}

TEST_F(MethodTest, ParametersKeepTheOrderTheyWereAddedIn) {
  TMethod method(2, "Add", MethodCallback(&TCalculator::Add));
  method.AddParameter("x", TIntType::GetSingleton());
  method.AddParameter("y", TFloatType::GetSingleton());
  ASSERT_EQ(method.GetParameterCount(), 2u);
  EXPECT_EQ(method.GetParameterByIndex(0).GetName(), "x");
  EXPECT_EQ(&method.GetParameterByIndex(0).GetType(),
            &TIntType::GetSingleton());
  EXPECT_EQ(method.GetParameterByIndex(1).GetName(), "y");
  EXPECT_EQ(&method.GetParameterByIndex(1).GetType(),
            &TFloatType::GetSingleton());

  // Many more, so the list has to grow; the order and kinds stay.
  for (unsigned int i = 2; i < 40; ++i) {
    // x and y hold indexes 0 and 1, so p2 lands at index 2 and p39 at 39, giving 40 in all and
    // names that match their index.
    method.AddParameter("p" + std::to_string(i), TDateTimeType::GetSingleton());
  }
  ASSERT_EQ(method.GetParameterCount(), 40u);
  EXPECT_EQ(method.GetParameterByIndex(0).GetName(), "x");
  EXPECT_EQ(method.GetParameterByIndex(1).GetName(), "y");
  for (unsigned int i = 2; i < 40; ++i) {
    EXPECT_EQ(method.GetParameterByIndex(i).GetName(), "p" + std::to_string(i));
    EXPECT_EQ(&method.GetParameterByIndex(i).GetType(),
              &TDateTimeType::GetSingleton());
  }
}

TEST_F(MethodTest, AddParameterReturnsTheStoredParameter) {
  TMethod method(2, "Add", MethodCallback(&TCalculator::Add));
  for (int i = 0; i < 5; ++i) {
    const std::string name = "arg" + std::to_string(i);
    const TParameter& added =
        method.AddParameter(name, TShortType::GetSingleton());
    // Compared right after the add, when the new parameter is the last one; whether the reference
    // survives a later add is not tested.
    EXPECT_EQ(&added,
              &method.GetParameterByIndex(method.GetParameterCount() - 1));
    EXPECT_EQ(added.GetName(), name);
    EXPECT_EQ(&added.GetType(), &TShortType::GetSingleton());
  }
}

TEST_F(MethodTest, CopiesHaveTheirOwnParameterList) {
  TMethod source(2, "Add", MethodCallback(&TCalculator::Add));
  source.AddParameter("x", TIntType::GetSingleton());
  TMethod copy(source);
  // Differs from the source in ID, name, callback and parameter count, so assignment has to
  // replace each of them and shrink the list from two to one.
  TMethod assigned(5, "Touch", MethodCallback(&TSample::Touch));
  assigned.AddParameter("a", TCharType::GetSingleton());
  assigned.AddParameter("b", TCharType::GetSingleton());
  EXPECT_EQ(&(assigned = source), &assigned);
  TMethod& alias = assigned;
  assigned = alias;

  for (TMethod* method : {&copy, &assigned}) {
    EXPECT_EQ(method->GetID(), 2u);
    EXPECT_EQ(method->GetName(), "Add");
    ASSERT_EQ(method->GetParameterCount(), 1u);
    EXPECT_EQ(method->GetParameterByIndex(0).GetName(), "x");
    EXPECT_EQ(&method->GetParameterByIndex(0).GetType(),
              &TIntType::GetSingleton());
    EXPECT_NE(&method->GetParameterByIndex(0), &source.GetParameterByIndex(0));
    // Grows each copy to x, y; the source must stay at one parameter, and its own later z must not
    // show up at index 1 of the copy.
    method->AddParameter("y", TIntType::GetSingleton());
    EXPECT_EQ(method->GetParameterCount(), 2u);
  }
  EXPECT_EQ(source.GetParameterCount(), 1u);
  source.AddParameter("z", TIntType::GetSingleton());
  EXPECT_EQ(copy.GetParameterCount(), 2u);
  EXPECT_EQ(copy.GetParameterByIndex(1).GetName(), "y");

  // The callback travels with the copy.
  const int five = 5;
  // The callback belongs to TCalculator, so it may run only on such an object, although Execute
  // takes a TObject pointer. Two calls with 5 give 10, and calls reaches 2 only if assignment
  // replaced the Touch callback that assigned was built with.
  copy.Execute(&calculator, {&five});
  assigned.Execute(&calculator, {&five});
  EXPECT_EQ(calculator.calls, 2);
  EXPECT_EQ(calculator.total, 10);
}

// ---------------------------------------------------------------- execution

TEST_F(MethodTest,
       ExecuteCallsTheCallbackOnceOnTheGivenObjectWithTheCallersVector) {
  const TMethod& touch = cls.GetAllMethods().at(1);
  const std::vector<const void*> arguments = {&sample, nullptr};
  touch.Execute(&sample, arguments);
  EXPECT_EQ(sample.touched, 1);
  // Equal addresses mean the callback received the caller's own vector, not a copy. The stored
  // pointer is good only while that vector lives.
  EXPECT_EQ(sample.lastArguments, &arguments);
  EXPECT_EQ(other.touched, 0);

  const std::vector<const void*> more;
  touch.Execute(&other, more);
  touch.Execute(&sample, more);
  EXPECT_EQ(sample.touched, 2);
  EXPECT_EQ(other.touched, 1);
  EXPECT_EQ(sample.lastArguments, &more);
  EXPECT_EQ(other.lastArguments, &more);
}

TEST_F(MethodTest, ExecuteNeitherChecksTheArgumentsNorTellsObservers) {
  std::vector<std::string> log;
  TRecorder recorder(log);
  calculator.AddObserver(recorder);
  TMethod add(2, "Add", MethodCallback(&TCalculator::Add));
  add.AddParameter("a", TIntType::GetSingleton());
  add.AddParameter("b", TIntType::GetSingleton());

  add.Execute(&calculator, {});  // fewer arguments than parameters
  EXPECT_EQ(calculator.calls, 1);
  EXPECT_EQ(calculator.argumentCount, 0u);

  const int one = 1, two = 2, three = 3;
  // All three pointers reach the callback though two parameters are declared: 1 + 2 + 3 = 6.
  add.Execute(&calculator, {&one, &two, &three});  // more than declared
  EXPECT_EQ(calculator.calls, 2);
  EXPECT_EQ(calculator.argumentCount, 3u);
  EXPECT_EQ(calculator.total, 6);
  EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------- member pointers

TEST_F(MethodTest, MethodCallbackIsTheHandWrittenCast) {
  // The cast turns a pointer to a derived-class member into a pointer to a TObject member, which
  // C++ allows only explicitly. Calling the result is defined only if the object really has that
  // member.
  EXPECT_TRUE(MethodCallback(&TCalculator::Add) ==
              static_cast<void (TObject::*)(const std::vector<const void*>&)>(
                  &TCalculator::Add));
  EXPECT_TRUE(MethodCallback(&TSample::Touch) ==
              static_cast<void (TObject::*)(const std::vector<const void*>&)>(
                  &TSample::Touch));
  EXPECT_FALSE(MethodCallback(&TSample::Touch) ==
               MethodCallback(&TCalculator::Add));
}

TEST_F(MethodTest, HandWrittenCallbacksWorkWithTheApi) {
  const TMethod method(
      2, "Add",
      static_cast<void (TObject::*)(const std::vector<const void*>&)>(
          &TCalculator::Add));
  const int four = 4;
  method.Execute(&calculator, {&four});
  EXPECT_EQ(calculator.total, 4);

  TSampleClass child(2, "Child", cls);
  const TMethod& added = child.AddMethod(
      7, "Add",
      static_cast<void (TObject::*)(const std::vector<const void*>&)>(
          &TCalculator::Add));
  // Adds 4 twice to the 4 left by the previous call, hence 12.
  added.Execute(&calculator, {&four, &four});
  EXPECT_EQ(calculator.total, 12);
  // The inherited Touch runs the sample's member function on the calculator.
  child.GetMethod(1).Execute(&calculator, {});
  EXPECT_EQ(calculator.touched, 1);
}

}  // namespace
}  // namespace Testing
}  // namespace World
}  // namespace Movra
