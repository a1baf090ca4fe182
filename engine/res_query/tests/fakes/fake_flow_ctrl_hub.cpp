#include "fake_flow_ctrl_hub.h"

#include <memory>

#include "engine/res_query/query_cmds/hub_aes_keys.h"
#include "fake_hub_cipher.h"

namespace fake_hub {

std::string FlowCtrlKey() {
  std::string key;
  Unhex(kFlowCtrlAesKeyHex, &key);
  return key;
}

bool ReadFlowCtrlQuery(const std::string& plain, Json::Value* out) {
  const std::string text = plain.substr(0, plain.find('\0'));
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr) || !value.isObject())
    return false;
  *out = value;
  return true;
}

std::string FlowCtrlReplyBody(int64_t ret, const std::string& msg, const Json::Value& content) {
  Json::Value reply(Json::objectValue);
  reply["ret"] = Json::Int64(ret);
  reply["msg"] = msg;
  reply["content"] = content;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, reply);
}

}  // namespace fake_hub
