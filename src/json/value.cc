#include "json/value.h"

#include <utility>

#include "crxcore/utf8.h"

namespace plugseal::json {

using crxcore::toValidUtf8;

JsonValue::JsonValue() = default;

JsonValue::JsonValue(Content content) : content_(std::move(content)) {}

JsonValue JsonValue::boolean(bool value) { return JsonValue(Content(value)); }
JsonValue JsonValue::number(double value) { return JsonValue(Content(value)); }
JsonValue JsonValue::string(std::string text) {
  return JsonValue(Content(toValidUtf8(std::move(text))));
}
JsonValue JsonValue::array() { return JsonValue(Content(Array())); }
JsonValue JsonValue::object() { return JsonValue(Content(Object())); }

JsonValue::JsonValue(JsonValue&& other) noexcept
    : content_(std::exchange(other.content_, std::monostate())) {}

// Detaching first keeps the move safe when `other` lives inside this value.
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  Content taken = std::exchange(other.content_, std::monostate());
  content_ = std::move(taken);
  return *this;
}

// The default destructor would recurse once per nesting level. Instead the
// whole tree is flattened into a work list, so every value is destroyed
// after its children have been taken away.
JsonValue::~JsonValue() {
  std::vector<JsonValue> pending;
  moveChildrenInto(pending);
  while (!pending.empty()) {
    JsonValue last = std::move(pending.back());
    pending.pop_back();
    last.moveChildrenInto(pending);
  }
}

void JsonValue::moveChildrenInto(std::vector<JsonValue>& pending) {
  if (Array* array = std::get_if<Array>(&content_)) {
    for (JsonValue& element : *array) pending.push_back(std::move(element));
    array->clear();
  } else if (Object* object = std::get_if<Object>(&content_)) {
    for (auto& [name, value] : *object) pending.push_back(std::move(value));
    object->clear();
  }
}

JsonValue::Kind JsonValue::kind() const {
  // The alternatives of Content are listed in the order of Kind.
  return static_cast<Kind>(content_.index());
}

const bool* JsonValue::asBool() const { return std::get_if<bool>(&content_); }
const double* JsonValue::asNumber() const { return std::get_if<double>(&content_); }
const std::string* JsonValue::asString() const { return std::get_if<std::string>(&content_); }
const JsonValue::Array* JsonValue::asArray() const { return std::get_if<Array>(&content_); }
const JsonValue::Object* JsonValue::asObject() const { return std::get_if<Object>(&content_); }

void JsonValue::append(JsonValue element) {
  if (Array* array = std::get_if<Array>(&content_)) array->push_back(std::move(element));
}

void JsonValue::set(std::string name, JsonValue value) {
  if (Object* object = std::get_if<Object>(&content_)) {
    object->insert_or_assign(toValidUtf8(std::move(name)), std::move(value));
  }
}

}  // namespace plugseal::json
