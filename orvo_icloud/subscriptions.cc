// startQuery, watchIdentity and unsubscribe.
//
// Notices arrive on the dispatcher thread; listeners run on the JavaScript thread of the
// environment that subscribed. Each subscription bridges the two with a thread-safe
// function. The registry is one per environment, all behind one lock, with one id
// counter for the process; an environment's teardown ends only its own subscriptions.
#include "subscriptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "exports.h"
#include "platform/notifications.h"
#include "work_frame.h"

namespace orvo {
namespace {

// What a subscription shares with the dispatcher thread.
struct Channel {
  napi_threadsafe_function listener = nullptr;
  // True until the subscription ends; once false, no listener call is queued again.
  std::atomic<bool> active{true};
  // Held by every use of `listener` off the JavaScript thread, and by the runtime's
  // disposal of it, so the handle is never used once disposed of (an environment may end
  // while a notice or a release is under way on the dispatcher thread).
  std::mutex mutex;
  bool usable = true;  // guarded by `mutex`: false once released or disposed of
  // The running query or watch; made, used and destroyed on the dispatcher thread only.
  std::unique_ptr<platform::Observation> observation;
};

struct Subscription {
  std::shared_ptr<Channel> channel;
};

struct Registry {
  std::mutex mutex;
  std::map<napi_env, std::map<std::int32_t, Subscription>> byEnvironment;
  std::int32_t nextSubscriptionId = 1;
};

// Never destroyed: worker environments may still end, and clean up here, while the
// process runs its exit-time destructors.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// Dispatcher thread: one listener call, unless the subscription has ended.
void Notify(Channel& channel) {
  if (!channel.active.load()) return;
  std::lock_guard<std::mutex> lock(channel.mutex);
  if (channel.usable) napi_call_threadsafe_function(channel.listener, nullptr, napi_tsfn_nonblocking);
}

// Dispatcher thread: stops the query or watch and lets the listener's queue drain; calls
// already queued are still delivered, none after.
void Stop(Channel& channel, bool release) {
  channel.observation.reset();
  if (!release) return;
  std::lock_guard<std::mutex> lock(channel.mutex);
  if (channel.usable) napi_release_threadsafe_function(channel.listener, napi_tsfn_release);
  channel.usable = false;
}

// JavaScript thread: the runtime disposes of the listener (its queue drained after the
// release, or its environment ending).
void ListenerDisposed(napi_env, void* data, void*) {
  auto* channel = static_cast<std::shared_ptr<Channel>*>(data);
  {
    std::lock_guard<std::mutex> lock((*channel)->mutex);
    (*channel)->usable = false;
  }
  delete channel;
}

void CallJsListener(napi_env env, napi_value listener, void*, void*) {
  if (env == nullptr || listener == nullptr) return;  // disposal drains the queue with nulls
  napi_value receiver = nullptr;
  napi_get_undefined(env, &receiver);
  napi_value ignored = nullptr;
  napi_call_function(env, receiver, listener, 0, nullptr, &ignored);
}

// Checks the listener, makes its thread-safe function and registers the subscription.
// Returns nothing after throwing.
std::optional<std::int32_t> CreateSubscription(napi_env env, napi_callback_info info,
                                               std::shared_ptr<Channel>& channel) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  napi_valuetype type = napi_undefined;
  if (argc < 1 || napi_typeof(env, argv[0], &type) != napi_ok || type != napi_function) {
    ThrowInvalidArg(env, "listener must be a function");
    return std::nullopt;
  }
  channel = std::make_shared<Channel>();
  napi_value name = nullptr;
  napi_create_string_utf8(env, "orvoICloud.listener", NAPI_AUTO_LENGTH, &name);
  auto* disposal = new std::shared_ptr<Channel>(channel);
  if (napi_create_threadsafe_function(env, argv[0], nullptr, name, 0, 1, disposal,
                                      ListenerDisposed, nullptr, CallJsListener,
                                      &channel->listener) != napi_ok) {
    // The environment is ending: there is nothing to subscribe for.
    delete disposal;
    napi_throw_error(env, nullptr, "Could not create the listener");
    return std::nullopt;
  }
  // A live subscription must not keep the event loop alive.
  napi_unref_threadsafe_function(env, channel->listener);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const std::int32_t id = registry.nextSubscriptionId++;
  registry.byEnvironment[env][id] = Subscription{channel};
  return id;
}

// Starts the query or watch on the dispatcher thread, from what the call found.
using Starter =
    std::function<std::unique_ptr<platform::Observation>(platform::Notifications&, platform::Notice)>;
// JavaScript thread, in the call: reads what the subscription starts from.
using Preparer = Starter (*)(platform::Notifications&, std::string root);

napi_value Subscribe(napi_env env, napi_callback_info info, Preparer prepare) {
  std::shared_ptr<Channel> channel;
  std::optional<std::int32_t> id = CreateSubscription(env, info, channel);
  if (!id) return nullptr;
  platform::Notifications& services = platform::CurrentNotifications();
  // The environment is read here, on the JavaScript thread, never on the dispatcher.
  Starter start = prepare(services, services.CloudRoot().value_or(std::string()));
  services.Post([&services, start = std::move(start), channel] {
    if (!channel->active.load()) return;  // ended before it started
    Channel* raw = channel.get();         // the observation lives inside the channel
    channel->observation = start(services, [raw] { Notify(*raw); });
  });
  napi_value result = nullptr;
  napi_create_int32(env, *id, &result);
  return result;
}

}  // namespace

napi_value StartQuery(napi_env env, napi_callback_info info) {
  // A change made before the initial walk is in what the walk finds, and the
  // gathering-finished call comes after it: the query needs no starting state here.
  return Subscribe(env, info, [](platform::Notifications&, std::string root) -> Starter {
    return [root = std::move(root)](platform::Notifications& services, platform::Notice notice) {
      return services.StartLiveQuery(root, std::move(notice));
    };
  });
}

napi_value WatchIdentity(napi_env env, napi_callback_info info) {
  // The starting identity is the one at the call: a sign-in right after the call returns
  // is a change, whenever the watch gets to be placed.
  return Subscribe(env, info, [](platform::Notifications& services, std::string root) -> Starter {
    platform::IdentitySnapshot starting = services.CurrentIdentity(root);
    return [root = std::move(root), starting = std::move(starting)](
               platform::Notifications& services, platform::Notice notice) {
      return services.WatchIdentity(root, starting, std::move(notice));
    };
  });
}

napi_value Unsubscribe(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  std::int32_t id = 0;
  if (argc < 1 || napi_get_value_int32(env, argv[0], &id) != napi_ok) {
    ThrowInvalidArg(env, "id must be a number");
    return nullptr;
  }
  std::shared_ptr<Channel> channel;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto environment = registry.byEnvironment.find(env);
    if (environment != registry.byEnvironment.end()) {
      auto record = environment->second.find(id);
      if (record != environment->second.end()) {
        channel = std::move(record->second.channel);
        environment->second.erase(record);
        if (environment->second.empty()) registry.byEnvironment.erase(environment);
      }
    }
  }
  if (channel) {
    channel->active.exchange(false);
    platform::CurrentNotifications().Post([channel] { Stop(*channel, /*release=*/true); });
  }
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

void CleanupSubscriptions(void* environment) {
  std::map<std::int32_t, Subscription> ending;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.byEnvironment.find(static_cast<napi_env>(environment));
    if (found == registry.byEnvironment.end()) return;
    ending.swap(found->second);
    registry.byEnvironment.erase(found);
  }
  platform::Notifications& services = platform::CurrentNotifications();
  for (auto& [id, subscription] : ending) {
    subscription.channel->active.exchange(false);
    // The runtime disposes of the listener with the environment; only the query or
    // watch is stopped here.
    services.Post([channel = subscription.channel] { Stop(*channel, /*release=*/false); });
  }
}

}  // namespace orvo
