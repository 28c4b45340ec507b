#include "testscript/compile_check.h"

#include <cmath>

namespace qm {
namespace {

constexpr size_t kMemoryLimit = 64 * 1024 * 1024;
constexpr const char* kScriptName = "test.js";

// One engine instance per check; released on every path out.
struct Engine {
  JSRuntime* rt = nullptr;
  JSContext* ctx = nullptr;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() {
    if (ctx) JS_FreeContext(ctx);
    if (rt) JS_FreeRuntime(rt);
  }
};

CompileError lineless(std::string message) { return CompileError{false, 0, std::move(message)}; }

// Drops a pending exception so that a failed read leaves the context clean.
void clear_exception(JSContext* ctx) { JS_FreeValue(ctx, JS_GetException(ctx)); }

std::optional<std::string> to_text(JSContext* ctx, JSValueConst value) {
  size_t length = 0;
  const char* text = JS_ToCStringLen(ctx, &length, value);
  if (!text) {
    clear_exception(ctx);
    return std::nullopt;
  }
  std::string out(text, length);
  JS_FreeCString(ctx, text);
  return out;
}

// Reads a property, the prototype chain included; an exception while
// reading counts as no value.
JSValue get_property(JSContext* ctx, JSValueConst object, const char* name) {
  JSValue value = JS_GetPropertyStr(ctx, object, name);
  if (JS_IsException(value)) clear_exception(ctx);
  return value;
}

std::optional<std::string> string_property(JSContext* ctx, JSValueConst object, const char* name) {
  JSValue value = get_property(ctx, object, name);
  std::optional<std::string> out;
  if (JS_IsString(value)) out = to_text(ctx, value);
  JS_FreeValue(ctx, value);
  return out;
}

// The line of the first "test.js:N" in a stack trace, when N fits 32 bits.
std::optional<uint32_t> line_from_stack(const std::string& stack) {
  const std::string marker = std::string(kScriptName) + ":";
  size_t pos = stack.find(marker);
  if (pos == std::string::npos) return std::nullopt;
  pos += marker.size();
  uint64_t line = 0;
  size_t digits = 0;
  for (; pos < stack.size() && stack[pos] >= '0' && stack[pos] <= '9'; ++pos, ++digits) {
    line = line * 10 + static_cast<uint64_t>(stack[pos] - '0');
    if (line > UINT32_MAX) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint32_t>(line);
}

// `lineNumber` as a line: a number holding a whole value in 32 bits. The
// engine stores -1 when it knows no line, which is no line here.
std::optional<uint32_t> line_number_property(JSContext* ctx, JSValueConst object) {
  JSValue value = get_property(ctx, object, "lineNumber");
  std::optional<uint32_t> out;
  double number = 0;
  if (JS_IsNumber(value) && JS_ToFloat64(ctx, &number, value) == 0 && number >= 0 &&
      number <= UINT32_MAX && std::floor(number) == number)
    out = static_cast<uint32_t>(number);
  JS_FreeValue(ctx, value);
  return out;
}

// This engine release has no public test for promises and proxies. An
// object's class shows through JS_GetOpaque, which answers only for the
// object's own class, so the two ids are read off reference objects the
// engine builds itself (both keep a non-null opaque pointer).
JSClassID class_id_of(JSValueConst object) {
  for (JSClassID id = 1; id < 256; ++id)
    if (JS_GetOpaque(object, id) != nullptr) return id;
  return 0;
}

JSClassID promise_class_id(JSContext* ctx) {
  JSValue resolving[2];
  JSValue promise = JS_NewPromiseCapability(ctx, resolving);
  if (JS_IsException(promise)) {
    clear_exception(ctx);
    return 0;
  }
  JSClassID id = class_id_of(promise);
  JS_FreeValue(ctx, resolving[0]);
  JS_FreeValue(ctx, resolving[1]);
  JS_FreeValue(ctx, promise);
  return id;
}

JSClassID proxy_class_id(JSContext* ctx) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue constructor = get_property(ctx, global, "Proxy");
  JSValue args[2] = {JS_NewObject(ctx), JS_NewObject(ctx)};
  JSValue proxy = JS_CallConstructor(ctx, constructor, 2, args);
  JSClassID id = 0;
  if (JS_IsException(proxy))
    clear_exception(ctx);
  else
    id = class_id_of(proxy);
  for (JSValue v : {proxy, args[0], args[1], constructor, global}) JS_FreeValue(ctx, v);
  return id;
}

std::string object_type_name(JSContext* ctx, JSValueConst value) {
  if (JS_IsFunction(ctx, value)) return JS_IsConstructor(ctx, value) ? "constructor" : "function";
  int is_array = JS_IsArray(ctx, value);
  if (is_array < 0) clear_exception(ctx);  // a revoked proxy
  if (is_array > 0) return "array";
  JSClassID id = class_id_of(value);
  if (id != 0 && id == promise_class_id(ctx)) return "promise";
  if (JS_IsError(ctx, value)) return "exception";
  if (id != 0 && id == proxy_class_id(ctx)) return "proxy";
  return "object";
}

std::string type_name(JSContext* ctx, JSValueConst value) {
  switch (JS_VALUE_GET_TAG(value)) {
    case JS_TAG_UNINITIALIZED: return "uninitialized";
    case JS_TAG_UNDEFINED: return "undefined";
    case JS_TAG_NULL: return "null";
    case JS_TAG_BOOL: return "bool";
    case JS_TAG_INT: return "int";
    case JS_TAG_FLOAT64: return "float";
    case JS_TAG_SYMBOL: return "symbol";
    case JS_TAG_OBJECT: return object_type_name(ctx, value);
    case JS_TAG_EXCEPTION: return "exception";
    case JS_TAG_MODULE: return "module";
    case JS_TAG_BIG_INT: return "big_int";
    default: return "Unknown type";
  }
}

}  // namespace

std::optional<CompileError> check_script_compiles(std::string_view script) {
  Engine engine;
  engine.rt = JS_NewRuntime();
  if (!engine.rt) return lineless("Allocation failed while creating object");
  JS_SetMemoryLimit(engine.rt, kMemoryLimit);
  engine.ctx = JS_NewContext(engine.rt);
  if (!engine.ctx) return lineless("Allocation failed while creating object");
  // The engine reads NUL-terminated text, so a NUL inside would end the
  // script early: such a script is refused rather than half-checked.
  if (script.find('\0') != std::string_view::npos) return lineless("script contains a NUL byte");
  const std::string text(script);
  return compile_test_script(engine.ctx, text.c_str(), text.size());
}

std::optional<CompileError> compile_test_script(JSContext* ctx, const char* text, size_t length) {
  JSValue compiled =
      JS_Eval(ctx, text, length, kScriptName, JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
  if (!JS_IsException(compiled)) {
    JS_FreeValue(ctx, compiled);
    return std::nullopt;
  }
  JSValue exception = JS_GetException(ctx);
  CompileError error = format_js_exception(ctx, exception);
  JS_FreeValue(ctx, exception);
  return error;
}

CompileError format_js_exception(JSContext* ctx, JSValueConst exception) {
  if (JS_IsObject(exception) && JS_IsError(ctx, exception)) {
    CompileError out;
    std::string message = string_property(ctx, exception, "message").value_or("");
    std::optional<std::string> name = string_property(ctx, exception, "name");
    std::optional<uint32_t> line;
    if (auto stack = string_property(ctx, exception, "stack")) line = line_from_stack(*stack);
    if (!line) line = line_number_property(ctx, exception);
    if (line) {
      out.has_line = true;
      out.line = *line;
    }
    out.message = (!name || name->empty() || *name == "Error") ? message : *name + ": " + message;
    return out;
  }
  if (JS_IsString(exception)) return lineless(to_text(ctx, exception).value_or(""));
  return lineless("uncaught " + type_name(ctx, exception));
}

}  // namespace qm
