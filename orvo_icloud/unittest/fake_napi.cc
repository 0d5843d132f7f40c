/*
 * Implements the Node-API C functions the addon calls, over in-memory Value objects that an Env
 * owns until it is destroyed, so every handle handed out stays valid for the whole test. Each
 * napi_value, napi_deferred, napi_async_work and napi_threadsafe_function is just a reinterpreted
 * pointer to a Value, Work or Tsfn, and napi_env is the Env itself. Async work is only queued
 * here; the test runs it with RunQueuedWork or on threads of its own. Thread-safe function calls
 * only count up under a mutex until DeliverListenerCalls runs them on the test's thread. Teardown
 * then disposes of what is left and runs the clean-up hooks.
 */
#include "fake_napi.h"

#include <algorithm>
#include <cstring>

namespace {
// The napi_callback_info a callback receives points at one of these, built on the stack by
// Env::Call, so it is valid only during that call.
struct CallbackInfo {
  std::vector<fake_js::Value*> args;
};
// V and N convert between handles and Value pointers by reinterpretation alone; there is no handle
// table and no check.
fake_js::Value* V(napi_value value) { return reinterpret_cast<fake_js::Value*>(value); }
napi_value N(fake_js::Value* value) { return reinterpret_cast<napi_value>(value); }

// Strings are held as UTF-8 in which a lone surrogate may be spelled as its three bytes
// (ED A0 80 for U+D800), as JavaScript strings can hold one.
std::u16string Utf16Of(const std::string& text) {
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t point = byte;
    size_t length = 1;
    // The lead byte picks the sequence length, and continuation bytes are masked but not checked;
    // a lead byte too near the end stands alone as its own value. For ED A0 80: (0xD << 12) |
    // (0x20 << 6) | 0 = 0xD800, kept as one unit, so a lone surrogate survives the conversion.
    if (byte >= 0xF0 && i + 3 < text.size()) {
      point = ((byte & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
              (text[i + 3] & 0x3Fu);
      length = 4;
    } else if (byte >= 0xE0 && i + 2 < text.size()) {
      point = ((byte & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      length = 3;
    } else if (byte >= 0xC0 && i + 1 < text.size()) {
      point = ((byte & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      length = 2;
    }
    i += length;
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
    if (point >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
  }
  return units;
}

// What the runtime gives UTF-8 callers: each surrogate on its own becomes U+FFFD.
std::string Utf8Of(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // ED followed by A0..BF encodes U+D800–U+DFFF, so those three bytes become EF BF BD; ED 80..9F
    // (U+D000–U+D7FF) is copied through, as is an ED sequence cut short at the end.
    if (static_cast<unsigned char>(text[i]) == 0xED && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      out += "\xEF\xBF\xBD";
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}
}  // namespace

namespace fake_js {

// Linear scan where the first match wins; napi_set_named_property only appends, so after a name is
// set twice the earlier value is the one found.
Value* Value::Property(const std::string& name) const {
  for (const auto& [key, value] : properties) {
    if (key == name) return value;
  }
  return nullptr;
}

// values_ owns every Value for the Env's lifetime and a deque never moves its elements, so the raw
// pointers given out stay valid however many values are made later.
Value* Env::Make(Kind kind) {
  values_.push_back(std::make_unique<Value>());
  values_.back()->kind = kind;
  return values_.back().get();
}

Value* Env::String(const std::string& text) {
  Value* value = Make(Kind::kString);
  value->text = text;
  return value;
}

Value* Env::Number(double number) {
  Value* value = Make(Kind::kNumber);
  value->number = number;
  return value;
}

Value* Env::TypedArray(napi_typedarray_type type, const std::string& bytes) {
  Value* value = Make(Kind::kTypedArray);
  value->arrayType = type;
  value->text = bytes;
  return value;
}

// thrown is cleared first so an exception left from an earlier call is not taken for one from this
// call; the result is whatever napi_value the callback returned, possibly null.
Value* Env::Call(napi_callback callback, std::vector<Value*> args) {
  CallbackInfo info{std::move(args)};
  thrown = nullptr;
  return V(callback(handle(), reinterpret_cast<napi_callback_info>(&info)));
}

// Each work leaves the front before it runs, so work queued by an execute or complete callback is
// picked up by this same loop, in first-in-first-out order; both steps run on the caller's thread,
// always with status napi_ok.
void Env::RunQueuedWork() {
  while (!queue.empty()) {
    Work* work = queue.front();
    queue.erase(queue.begin());
    work->execute(handle(), work->data);
    work->complete(handle(), napi_ok, work->data);
  }
}

// Swapping first means finalizers registered while these run wait for the next collection;
// finalizersRun counts entries even when their callback is null.
void Env::CollectExternals() {
  std::vector<Finalizer> pending;
  pending.swap(finalizers);
  for (const Finalizer& finalizer : pending) {
    if (finalizer.callback) finalizer.callback(handle(), finalizer.data, finalizer.hint);
    ++finalizersRun;
  }
}

// The count is taken and zeroed under the lock, but callJs runs without it, so a call it queues on
// the same function waits for the next delivery rather than looping here.
void Env::DeliverListenerCalls() {
  for (auto& tsfn : tsfns) {
    if (tsfn->disposed) continue;
    int queued = 0;
    {
      std::lock_guard<std::mutex> lock(tsfn->mutex);
      queued = tsfn->queued;
      tsfn->queued = 0;
    }
    for (int i = 0; i < queued; ++i) {
      if (tsfn->aborted) {
        tsfn->callJs(nullptr, nullptr, tsfn->context, nullptr);
      } else {
        tsfn->callJs(handle(), reinterpret_cast<napi_value>(tsfn->function), tsfn->context, nullptr);
      }
    }
    std::lock_guard<std::mutex> lock(tsfn->mutex);
    // Disposal happens only once a released function has drained, and at most once, since disposed
    // functions are skipped on later passes.
    if (tsfn->closing && tsfn->queued == 0) {
      tsfn->disposed = true;
      if (tsfn->finalize) tsfn->finalize(handle(), tsfn->finalizeData, tsfn->context);
    }
  }
}

// closing is set under the same lock that takes the count, so any call made from then on gets
// napi_closing instead of adding to a queue that will not be drained again.
void Env::Teardown() {
  for (auto& tsfn : tsfns) {
    if (tsfn->disposed) continue;
    int queued = 0;
    {
      std::lock_guard<std::mutex> lock(tsfn->mutex);
      queued = tsfn->queued;
      tsfn->queued = 0;
      tsfn->closing = true;
    }
    for (int i = 0; i < queued; ++i) tsfn->callJs(nullptr, nullptr, tsfn->context, nullptr);
    tsfn->disposed = true;
    if (tsfn->finalize) tsfn->finalize(handle(), tsfn->finalizeData, tsfn->context);
  }
  // Swapping means hooks added while these run are not run; walking backwards runs the newest
  // first.
  std::vector<std::pair<void (*)(void*), void*>> hooks;
  hooks.swap(cleanupHooks);
  for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) hook->first(hook->second);
}

}  // namespace fake_js

using fake_js::Env;
using fake_js::Kind;
using fake_js::Value;

extern "C" {

// argv is filled up to the caller's *argc, padding with null, and *argc is then set to the real
// count, which may be larger than what was filled; this and data are always null.
napi_status napi_get_cb_info(napi_env, napi_callback_info info, size_t* argc, napi_value* argv,
                             napi_value* thisArg, void** data) {
  auto* call = reinterpret_cast<CallbackInfo*>(info);
  if (argv != nullptr) {
    for (size_t i = 0; i < *argc; ++i) argv[i] = i < call->args.size() ? N(call->args[i]) : nullptr;
  }
  *argc = call->args.size();
  if (thisArg) *thisArg = nullptr;
  if (data) *data = nullptr;
  return napi_ok;
}

// Arrays, Buffers, errors, promises and typed arrays all report napi_object.
napi_status napi_typeof(napi_env, napi_value value, napi_valuetype* result) {
  switch (V(value)->kind) {
    case Kind::kUndefined: *result = napi_undefined; break;
    case Kind::kNull: *result = napi_null; break;
    case Kind::kBoolean: *result = napi_boolean; break;
    case Kind::kNumber: *result = napi_number; break;
    case Kind::kString: *result = napi_string; break;
    case Kind::kFunction: *result = napi_function; break;
    default: *result = napi_object; break;
  }
  return napi_ok;
}

// A null buf asks for the length in UTF-16 units, without the terminator; otherwise at most
// bufsize - 1 units are copied and then terminated, so bufsize must be at least 1.
napi_status napi_get_value_string_utf16(napi_env, napi_value value, char16_t* buf, size_t bufsize,
                                        size_t* result) {
  const std::u16string units = Utf16Of(V(value)->text);
  if (buf == nullptr) {
    *result = units.size();
    return napi_ok;
  }
  size_t copied = std::min(units.size(), bufsize - 1);
  std::copy_n(units.data(), copied, buf);
  buf[copied] = u'\0';
  if (result) *result = copied;
  return napi_ok;
}

// Lengths are counted after the surrogate substitution, so a lone surrogate counts as the three
// bytes of U+FFFD.
napi_status napi_get_value_string_utf8(napi_env, napi_value value, char* buf, size_t bufsize,
                                       size_t* result) {
  const std::string text = Utf8Of(V(value)->text);
  if (buf == nullptr) {
    *result = text.size();
    return napi_ok;
  }
  size_t copied = std::min(text.size(), bufsize - 1);
  std::memcpy(buf, text.data(), copied);
  buf[copied] = '\0';
  if (result) *result = copied;
  return napi_ok;
}

// The error is only made pending; a later throw replaces it, and Env::Call or
// napi_get_and_clear_last_exception clears it.
napi_status napi_throw_type_error(napi_env env, const char* code, const char* msg) {
  Env* e = Env::From(env);
  Value* error = e->Make(Kind::kTypeError);
  error->text = msg;
  if (code) error->properties.emplace_back("code", e->String(code));
  e->thrown = error;
  return napi_ok;
}

// The deferred and the promise are the same Value, so settling the deferred changes the state of
// the promise the caller holds.
napi_status napi_create_promise(napi_env env, napi_deferred* deferred, napi_value* promise) {
  Value* value = Env::From(env)->Make(Kind::kPromise);
  *deferred = reinterpret_cast<napi_deferred>(value);
  *promise = N(value);
  return napi_ok;
}

// Nothing checks for an earlier settlement: a second resolve or reject overwrites state and
// settled.
napi_status napi_resolve_deferred(napi_env, napi_deferred deferred, napi_value resolution) {
  auto* promise = reinterpret_cast<Value*>(deferred);
  promise->state = fake_js::PromiseState::kFulfilled;
  promise->settled = V(resolution);
  return napi_ok;
}

napi_status napi_reject_deferred(napi_env, napi_deferred deferred, napi_value rejection) {
  auto* promise = reinterpret_cast<Value*>(deferred);
  promise->state = fake_js::PromiseState::kRejected;
  promise->settled = V(rejection);
  return napi_ok;
}

napi_status napi_create_string_utf8(napi_env env, const char* str, size_t length,
                                    napi_value* result) {
  // NAPI_AUTO_LENGTH means str is NUL-terminated.
  if (length == NAPI_AUTO_LENGTH) length = std::strlen(str);
  *result = N(Env::From(env)->String(std::string(str, length)));
  return napi_ok;
}

// works owns every Work for the Env's lifetime; liveWorks counts created minus deleted, so a test
// can check that each work it saw was deleted.
napi_status napi_create_async_work(napi_env env, napi_value, napi_value,
                                   napi_async_execute_callback execute,
                                   napi_async_complete_callback complete, void* data,
                                   napi_async_work* result) {
  Env* e = Env::From(env);
  e->works.push_back(std::make_unique<Env::Work>(Env::Work{execute, complete, data}));
  ++e->liveWorks;
  *result = reinterpret_cast<napi_async_work>(e->works.back().get());
  return napi_ok;
}

// Nothing runs here; the work waits in queue until the test runs it.
napi_status napi_queue_async_work(napi_env env, napi_async_work work) {
  Env::From(env)->queue.push_back(reinterpret_cast<Env::Work*>(work));
  return napi_ok;
}

// Only marks the work deleted and counts it; the pointer stays valid, so a use after deletion
// reads a live object.
napi_status napi_delete_async_work(napi_env env, napi_async_work work) {
  reinterpret_cast<Env::Work*>(work)->deleted = true;
  --Env::From(env)->liveWorks;
  return napi_ok;
}

// Each call makes a new Value, so two undefined results are never the same pointer.
napi_status napi_get_undefined(napi_env env, napi_value* result) {
  *result = N(Env::From(env)->Make(Kind::kUndefined));
  return napi_ok;
}

napi_status napi_get_null(napi_env env, napi_value* result) {
  *result = N(Env::From(env)->Make(Kind::kNull));
  return napi_ok;
}

napi_status napi_get_boolean(napi_env env, bool value, napi_value* result) {
  Value* v = Env::From(env)->Make(Kind::kBoolean);
  v->boolean = value;
  *result = N(v);
  return napi_ok;
}

napi_status napi_create_double(napi_env env, double value, napi_value* result) {
  *result = N(Env::From(env)->Number(value));
  return napi_ok;
}

// msg must be a string Value; its text becomes the error's message, and code is optional.
napi_status napi_create_error(napi_env env, napi_value code, napi_value msg, napi_value* result) {
  Value* error = Env::From(env)->Make(Kind::kError);
  error->text = V(msg)->text;
  if (code) error->properties.emplace_back("code", V(code));
  *result = N(error);
  return napi_ok;
}

// The name is kept in text and the callback pointer is stored, but the data argument is dropped.
napi_status napi_create_function(napi_env env, const char* utf8name, size_t length,
                                 napi_callback cb, void*, napi_value* result) {
  Value* function = Env::From(env)->Make(Kind::kFunction);
  function->text = length == NAPI_AUTO_LENGTH ? std::string(utf8name) : std::string(utf8name, length);
  function->callback = cb;
  *result = N(function);
  return napi_ok;
}

napi_status napi_create_object(napi_env env, napi_value* result) {
  *result = N(Env::From(env)->Make(Kind::kObject));
  return napi_ok;
}

napi_status napi_set_named_property(napi_env, napi_value object, const char* name,
                                    napi_value value) {
  V(object)->properties.emplace_back(name, V(value));
  return napi_ok;
}

napi_status napi_create_array_with_length(napi_env env, size_t length, napi_value* result) {
  Value* array = Env::From(env)->Make(Kind::kArray);
  // Elements start as null holes until set.
  array->elements.resize(length, nullptr);
  *result = N(array);
  return napi_ok;
}

napi_status napi_set_element(napi_env, napi_value object, uint32_t index, napi_value value) {
  Value* array = V(object);
  // Setting past the end grows the array and fills the gap with null.
  if (array->elements.size() <= index) array->elements.resize(index + 1, nullptr);
  array->elements[index] = V(value);
  return napi_ok;
}

napi_status napi_create_buffer_copy(napi_env env, size_t length, const void* data, void** result_data,
                                    napi_value* result) {
  Env* e = Env::From(env);
  // Over the limit, the exception stays pending and *result is left untouched.
  if (length > e->maxBufferLength) {  // the runtime throws and gives no value
    Value* error = e->Make(Kind::kError);
    error->text = "Cannot create a Buffer larger than " + std::to_string(e->maxBufferLength) + " bytes";
    error->properties.emplace_back("message", e->String(error->text));
    e->thrown = error;
    return napi_generic_failure;
  }
  Value* buffer = e->Make(Kind::kBuffer);
  buffer->text.assign(static_cast<const char*>(data), length);
  // result_data points into the Value's own string, which lives as long as the Env.
  if (result_data) *result_data = buffer->text.data();
  *result = N(buffer);
  return napi_ok;
}

// As Node does: a refusing runtime returns before it takes the finalizer; a Buffer that
// cannot be made runs the finalizer at once and leaves an exception.
napi_status napi_create_external_buffer(napi_env env, size_t length, void* data,
                                        napi_finalize finalize_cb, void* finalize_hint,
                                        napi_value* result) {
  Env* e = Env::From(env);
  // Refused before the finalizer is taken, so the caller still owns data and must free or copy it.
  if (!e->externalBuffersAllowed) return napi_no_external_buffers_allowed;
  if (length > e->maxBufferLength) {
    Value* error = e->Make(Kind::kError);
    error->text = "Cannot create a Buffer larger than " + std::to_string(e->maxBufferLength) + " bytes";
    error->properties.emplace_back("message", e->String(error->text));
    e->thrown = error;
    // The finalizer has run by the time the error returns, so the caller must not touch data
    // again.
    if (finalize_cb) finalize_cb(env, data, finalize_hint);
    return napi_generic_failure;
  }
  Value* buffer = e->Make(Kind::kBuffer);
  // The bytes are also copied into text so tests can read them; external records the native
  // pointer, and the finalizer waits for CollectExternals or the Env's destruction.
  buffer->external = data;
  buffer->text.assign(static_cast<const char*>(data), length);
  e->finalizers.push_back({finalize_cb, data, finalize_hint});
  *result = N(buffer);
  return napi_ok;
}

napi_status napi_is_exception_pending(napi_env env, bool* result) {
  *result = Env::From(env)->thrown != nullptr;
  return napi_ok;
}

// Gives null when nothing is pending.
napi_status napi_get_and_clear_last_exception(napi_env env, napi_value* result) {
  Env* e = Env::From(env);
  *result = N(e->thrown);
  e->thrown = nullptr;
  return napi_ok;
}

napi_status napi_get_named_property(napi_env env, napi_value object, const char* name,
                                    napi_value* result) {
  Value* found = V(object)->Property(name);
  *result = N(found != nullptr ? found : Env::From(env)->Make(Kind::kUndefined));
  return napi_ok;
}

napi_status napi_is_typedarray(napi_env, napi_value value, bool* result) {
  *result = V(value)->kind == Kind::kTypedArray;
  return napi_ok;
}

napi_status napi_get_typedarray_info(napi_env, napi_value typedarray, napi_typedarray_type* type,
                                     size_t* length, void** data, napi_value* arraybuffer,
                                     size_t* byte_offset) {
  Value* array = V(typedarray);
  if (type) *type = array->arrayType;
  // length is the byte count of text, which equals the element count only for one-byte element
  // types; an empty array reports null data.
  if (length) *length = array->text.size();
  if (data) *data = array->text.empty() ? nullptr : array->text.data();
  if (arraybuffer) *arraybuffer = nullptr;
  if (byte_offset) *byte_offset = 0;
  return napi_ok;
}


// The same as napi_throw_type_error but of kind kError.
napi_status napi_throw_error(napi_env env, const char* code, const char* msg) {
  Env* e = Env::From(env);
  Value* error = e->Make(Kind::kError);
  error->text = msg;
  if (code) error->properties.emplace_back("code", e->String(code));
  e->thrown = error;
  return napi_ok;
}

// A non-number is refused; NaN (number != number) and values outside int32 give 0, anything else
// truncates toward zero: 3.9 gives 3, -1e10 gives 0.
napi_status napi_get_value_int32(napi_env, napi_value value, int32_t* result) {
  if (V(value)->kind != Kind::kNumber) return napi_number_expected;
  const double number = V(value)->number;
  *result = number != number || number > 2147483647.0 || number < -2147483648.0
                ? 0
                : static_cast<int32_t>(number);
  return napi_ok;
}

napi_status napi_create_int32(napi_env env, int32_t value, napi_value* result) {
  *result = N(Env::From(env)->Number(value));
  return napi_ok;
}

// Records the receiver's kind and the argument count but does not run the function or read the
// arguments; recv must not be null.
napi_status napi_call_function(napi_env env, napi_value recv, napi_value func, size_t argc,
                               const napi_value*, napi_value* result) {
  V(func)->calls.emplace_back(V(recv)->kind, argc);
  if (result) *result = N(Env::From(env)->Make(Kind::kUndefined));
  return napi_ok;
}

// Appended in registration order; Teardown runs them in reverse.
napi_status napi_add_env_cleanup_hook(napi_env env, void (*fun)(void* arg), void* arg) {
  Env::From(env)->cleanupHooks.emplace_back(fun, arg);
  return napi_ok;
}

// tsfns owns the function for the Env's lifetime; threads starts at initial_thread_count and each
// non-abort release takes one off.
napi_status napi_create_threadsafe_function(napi_env env, napi_value func, napi_value,
                                            napi_value, size_t max_queue_size, size_t initial_thread_count,
                                            void* thread_finalize_data,
                                            napi_finalize thread_finalize_cb, void* context,
                                            napi_threadsafe_function_call_js call_js_cb,
                                            napi_threadsafe_function* result) {
  Env* e = Env::From(env);
  auto tsfn = std::make_unique<Env::Tsfn>();
  tsfn->env = e;
  tsfn->function = V(func);
  tsfn->finalizeData = thread_finalize_data;
  tsfn->finalize = thread_finalize_cb;
  tsfn->context = context;
  tsfn->callJs = call_js_cb;
  tsfn->threads = static_cast<int>(initial_thread_count);
  tsfn->maxQueue = max_queue_size;
  *result = reinterpret_cast<napi_threadsafe_function>(tsfn.get());
  e->tsfns.push_back(std::move(tsfn));
  return napi_ok;
}

// referenced is only recorded, for tests to inspect; nothing here reads it.
napi_status napi_unref_threadsafe_function(napi_env, napi_threadsafe_function func) {
  reinterpret_cast<Env::Tsfn*>(func)->referenced = false;
  return napi_ok;
}

napi_status napi_ref_threadsafe_function(napi_env, napi_threadsafe_function func) {
  reinterpret_cast<Env::Tsfn*>(func)->referenced = true;
  return napi_ok;
}

// Only a count is kept and the data argument is dropped, so callJs always receives null data.
napi_status napi_call_threadsafe_function(napi_threadsafe_function func, void*,
                                          napi_threadsafe_function_call_mode mode) {
  auto* tsfn = reinterpret_cast<Env::Tsfn*>(func);
  std::lock_guard<std::mutex> lock(tsfn->mutex);
  // Counted only after disposal; a function that is closing but not yet disposed refuses without
  // counting.
  if (tsfn->disposed) {
    ++tsfn->env->usesAfterDisposal;
    return napi_closing;
  }
  if (tsfn->closing) return napi_closing;
  // With maxQueue 2 and two calls already queued, a third call is refused until a delivery drains
  // them.
  if (tsfn->maxQueue > 0 && static_cast<size_t>(tsfn->queued) >= tsfn->maxQueue) {
    // A blocking call would wait here for ever: the test plays the only other thread.
    return mode == napi_tsfn_nonblocking ? napi_queue_full : napi_would_deadlock;
  }
  ++tsfn->queued;
  return napi_ok;
}

napi_status napi_release_threadsafe_function(napi_threadsafe_function func,
                                             napi_threadsafe_function_release_mode mode) {
  auto* tsfn = reinterpret_cast<Env::Tsfn*>(func);
  std::lock_guard<std::mutex> lock(tsfn->mutex);
  if (tsfn->disposed) {
    ++tsfn->env->usesAfterDisposal;
    return napi_invalid_arg;
  }
  // Abort closes at once whatever the thread count; otherwise the last release closes, so with
  // initial_thread_count 1 the first release does. Disposal itself waits for DeliverListenerCalls
  // or Teardown.
  if (mode == napi_tsfn_abort) {
    tsfn->aborted = true;
    tsfn->closing = true;
  } else if (--tsfn->threads == 0) {
    tsfn->closing = true;
  }
  return napi_ok;
}

}  // extern "C"
