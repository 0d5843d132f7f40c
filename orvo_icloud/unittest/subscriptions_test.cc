// Subscriptions over a stand-in runtime and scripted notification services: the test
// plays both the JavaScript thread (calls, DeliverListenerCalls, Teardown) and the
// dispatcher thread (RunTasks, Fire).
#include <gtest/gtest.h>

#include "exports.h"
#include "fake_napi.h"
#include "fake_notifications.h"
#include "subscriptions.h"

namespace orvo::testing {
namespace {

using fake_js::Kind;
using fake_js::Value;

// One JavaScript environment for the subscription calls. Subscribe returns the numeric id the call
// gave back, or 0 when the call threw and returned null.
struct Environment {
  fake_js::Env env;
  // Teardown runs this hook, and in the tests below that is what ends an environment's
  // subscriptions and stops their sources.
  Environment() { napi_add_env_cleanup_hook(env.handle(), CleanupSubscriptions, env.handle()); }
  Value* Listener() { return env.Make(Kind::kFunction); }
  int Subscribe(napi_callback which, Value* listener) {
    Value* id = env.Call(which, {listener});
    EXPECT_EQ(env.thrown, nullptr);
    return id ? static_cast<int>(id->number) : 0;
  }
  void Unsubscribe(double id) {
    Value* result = env.Call(orvo::Unsubscribe, {env.Number(id)});
    EXPECT_EQ(env.thrown, nullptr);
    // Unsubscribe returns undefined even for an id that is repeated or was never issued, as the
    // calls below rely on.
    EXPECT_EQ(result->kind, Kind::kUndefined);
  }
};

TEST(Subscriptions, ListenerIsCalledOnTheJavaScriptThreadWithNoArgumentsAndUndefinedReceiver) {
  FakeNotifications services;
  Environment js;
  Value* listener = js.Listener();
  js.Subscribe(orvo::StartQuery, listener);
  // The root is captured and then changed before the start task runs, so the source's root shows
  // whether it was read during the call or later on the dispatcher thread.
  const std::string rootAtCall = *services.root;
  services.root = "/elsewhere";
  EXPECT_TRUE(services.sources.empty()) << "started on the dispatcher thread, not in the call";
  services.RunTasks();
  ASSERT_EQ(services.sources.size(), 1u);
  EXPECT_EQ(services.sources[0]->kind, "query");
  EXPECT_EQ(services.sources[0]->root, rootAtCall) << "the root is read on the JavaScript thread";

  services.Fire(0);
  EXPECT_TRUE(listener->calls.empty()) << "queued, not called on the dispatcher thread";
  js.env.DeliverListenerCalls();
  // Each pair is the receiver's kind and the argument count, so this is one call with an undefined
  // receiver and no arguments.
  EXPECT_EQ(listener->calls, (std::vector<std::pair<Kind, size_t>>{{Kind::kUndefined, 0}}));

  // Teardown queues the stop work, and RunTasks lets it run so no source is left running when the
  // test ends.
  js.env.Teardown();
  services.RunTasks();
}

TEST(Subscriptions, IdsComeFromOneCounterAcrossBothKindsAndFailedCallsTakeNone) {
  FakeNotifications services;
  Environment js;
  const int first = js.Subscribe(orvo::StartQuery, js.Listener());
  const struct {
    napi_callback callback;
    std::vector<Value*> args;
    const char* message;
  } wrong[] = {
      {orvo::StartQuery, {}, "listener must be a function"},
      {orvo::StartQuery, {js.env.Number(3)}, "listener must be a function"},
      {orvo::WatchIdentity, {js.env.Make(Kind::kObject)}, "listener must be a function"},
      {orvo::Unsubscribe, {}, "id must be a number"},
      {orvo::Unsubscribe, {js.env.String("1")}, "id must be a number"},
  };
  // Each malformed call returns null and throws a TypeError with code ERR_INVALID_ARG. The id
  // check after the loop shows that none of them used up an id.
  for (const auto& call : wrong) {
    Value* result = js.env.Call(call.callback, call.args);
    EXPECT_EQ(result, nullptr);
    ASSERT_NE(js.env.thrown, nullptr) << call.message;
    EXPECT_EQ(js.env.thrown->kind, Kind::kTypeError);
    EXPECT_EQ(js.env.thrown->text, call.message);
    EXPECT_EQ(js.env.thrown->Property("code")->text, "ERR_INVALID_ARG");
  }
  // The watch id directly follows the first query id, so the five failed calls in between took no
  // id.
  EXPECT_EQ(js.Subscribe(orvo::WatchIdentity, js.Listener()), first + 1);
  js.Unsubscribe(first);
  js.Unsubscribe(first);        // twice: nothing
  js.Unsubscribe(first + 1000);  // never issued: nothing
  // Ids first and first+1 were both handed out, so the next one is first+2, even though first has
  // since been freed.
  EXPECT_EQ(js.Subscribe(orvo::StartQuery, js.Listener()), first + 2) << "never reused";
  js.env.Teardown();
  services.RunTasks();
}

TEST(Subscriptions, UnsubscribeDeliversCallsAlreadyQueuedAndNoneAfter) {
  FakeNotifications services;
  Environment js;
  Value* listener = js.Listener();
  const int id = js.Subscribe(orvo::WatchIdentity, listener);
  services.RunTasks();
  for (int i = 0; i < 5; ++i) services.Fire(0);  // no call is dropped however many wait
  js.env.DeliverListenerCalls();
  EXPECT_EQ(listener->calls.size(), 5u);
  services.Fire(0);
  services.Fire(0);
  js.Unsubscribe(id + 0.7);  // the fraction is dropped
  services.Fire(0);          // after unsubscribe, before the release task ran: not queued
  EXPECT_FALSE(services.sources[0]->stopped) << "stopped on the dispatcher thread";
  services.RunTasks();  // the release, before the JavaScript thread got to the queue
  EXPECT_TRUE(services.sources[0]->stopped);
  js.env.DeliverListenerCalls();
  // That is 5 from the first round plus the 2 fired before unsubscribe. The call fired after
  // unsubscribe is not counted.
  EXPECT_EQ(listener->calls.size(), 7u) << "calls queued before unsubscribe are still delivered";
  EXPECT_TRUE(js.env.tsfns[0]->disposed) << "released, then disposed of once drained";
  EXPECT_EQ(js.env.usesAfterDisposal, 0);
  js.env.Teardown();
}

// Ids are per environment: another thread's id is unknown here, even when it is live.
TEST(Subscriptions, AnEnvironmentCannotEndAnotherEnvironmentsSubscription) {
  FakeNotifications services;
  Environment worker;
  Environment main;
  Value* workerListener = worker.Listener();
  const int id = worker.Subscribe(orvo::WatchIdentity, workerListener);
  services.RunTasks();
  // The id was issued by the worker environment, so main finds nothing to end, and the worker's
  // source keeps running.
  main.Unsubscribe(id);
  services.RunTasks();
  EXPECT_FALSE(services.sources[0]->stopped);
  services.Fire(0);
  worker.env.DeliverListenerCalls();
  EXPECT_EQ(workerListener->calls.size(), 1u) << "the worker's subscription still works";
  worker.Unsubscribe(id);
  services.RunTasks();
  EXPECT_TRUE(services.sources[0]->stopped);
  worker.env.DeliverListenerCalls();
  main.env.Teardown();
  worker.env.Teardown();
}

TEST(Subscriptions, EndedBeforeItsStartTaskRanNeverStarts) {
  FakeNotifications services;
  Environment js;
  // Unsubscribing before RunTasks means the start task finds the subscription already ended, so no
  // source is ever created. The thread-safe function is still disposed once the queue is
  // delivered.
  js.Unsubscribe(js.Subscribe(orvo::StartQuery, js.Listener()));
  services.RunTasks();
  EXPECT_TRUE(services.sources.empty());
  js.env.DeliverListenerCalls();
  EXPECT_TRUE(js.env.tsfns[0]->disposed);
  js.env.Teardown();
}

TEST(Subscriptions, TeardownEndsOnlyItsOwnEnvironmentAndLateTasksNeverTouchItsListeners) {
  FakeNotifications services;
  Environment worker;
  Environment main;
  Value* workerListener = worker.Listener();
  Value* mainListener = main.Listener();
  // The sources are indexed in the order subscribed: 0 is the worker's query, 1 the worker's
  // watch, and 2 main's query.
  const int unsubscribed = worker.Subscribe(orvo::StartQuery, worker.Listener());
  worker.Subscribe(orvo::WatchIdentity, workerListener);
  const int kept = main.Subscribe(orvo::StartQuery, mainListener);
  services.RunTasks();
  ASSERT_EQ(services.sources.size(), 3u);

  worker.Unsubscribe(unsubscribed);  // its release task is still waiting
  services.Fire(1);                  // a call queued as the worker ends
  worker.env.Teardown();
  // Teardown drops the call queued by the first Fire(1) instead of delivering it to the worker's
  // listener.
  EXPECT_TRUE(workerListener->calls.empty());
  services.Fire(1);  // a notice after teardown, before the stop task ran
  services.RunTasks();
  // Source 0 is stopped by its own unsubscribe and source 1 by teardown, while main's source 2 is
  // left running.
  EXPECT_TRUE(services.sources[0]->stopped);
  EXPECT_TRUE(services.sources[1]->stopped);
  EXPECT_FALSE(services.sources[2]->stopped);
  EXPECT_EQ(worker.env.usesAfterDisposal, 0) << "no call or release after disposal";

  services.Fire(2);
  main.env.DeliverListenerCalls();
  EXPECT_EQ(mainListener->calls.size(), 1u) << "the other environment keeps working";
  main.Unsubscribe(kept);
  services.RunTasks();
  main.env.DeliverListenerCalls();
  main.env.Teardown();
  EXPECT_EQ(main.env.usesAfterDisposal, 0);
}

}  // namespace
}  // namespace orvo::testing
