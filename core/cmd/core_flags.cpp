#include "core/cmd/core_flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace norvalet::cmd {
namespace {

enum class Kind { kSwitch, kText, kInteger };

struct FlagDef {
  std::string_view name;
  Kind kind;
  std::string_view help;
};

// In name order, the order of the usage text.
constexpr FlagDef kFlags[] = {
    {"apply-update", Kind::kSwitch, "以更新助手身份运行"},
    {"build", Kind::kInteger, "更新助手：新版本构建号"},
    {"debug", Kind::kSwitch, "把日志级别降到 debug"},
    {"log", Kind::kText, "更新助手：日志文件"},
    {"staging", Kind::kText, "更新助手：暂存目录"},
    {"target", Kind::kText, "更新助手：安装目录"},
    {"version", Kind::kSwitch, "打印版本后退出"},
    {"wait-pid", Kind::kInteger, "更新助手：等这个进程退出后再替换"},
};

const FlagDef* FindFlag(std::string_view name) {
  for (const FlagDef& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::optional<bool> ParseSwitch(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

// Decimal, or hexadecimal, octal or binary with their prefixes ("0x", "0o" or a bare leading
// "0", "0b"), with an optional sign.
std::optional<int64_t> ParseInteger(std::string_view v) {
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  if (v.size() > 1 && v[0] == '0') {
    const char p = v[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      v.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      v.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      v.remove_prefix(2);
    } else {
      base = 8;
      v.remove_prefix(1);
    }
  }
  if (v.empty() || v[0] == '+' || v[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

bool Set(CoreFlags& flags, const FlagDef& def, std::string_view value) {
  const std::string_view n = def.name;
  switch (def.kind) {
    case Kind::kSwitch: {
      auto on = ParseSwitch(value);
      if (!on) return false;
      (n == "debug" ? flags.debug : n == "version" ? flags.version : flags.apply_update) = *on;
      return true;
    }
    case Kind::kInteger: {
      auto number = ParseInteger(value);
      if (!number) return false;
      (n == "build" ? flags.build : flags.wait_pid) = *number;
      return true;
    }
    case Kind::kText:
      (n == "log" ? flags.log : n == "staging" ? flags.staging : flags.target) = std::string(value);
      return true;
  }
  return false;
}

ParsedFlags Failure(std::string message) {
  ParsedFlags out;
  out.outcome = ParsedFlags::Outcome::kError;
  out.message = std::move(message);
  return out;
}

}  // namespace

ParsedFlags ParseCoreFlags(std::span<const std::string> args) {
  ParsedFlags out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Failure(fmt::format("参数格式错误: {}", arg));
    }
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const FlagDef* def = FindFlag(body);
    if (def == nullptr) {
      if (body == "h" || body == "help") {
        out.outcome = ParsedFlags::Outcome::kHelp;
        return out;
      }
      return Failure(fmt::format("未定义的参数: -{}", body));
    }
    if (!value) {
      if (def->kind == Kind::kSwitch) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Failure(fmt::format("参数缺少值: -{}", body));
      }
    }
    if (!Set(out.flags, *def, *value)) {
      return Failure(fmt::format("参数 -{} 的值 \"{}\" 无效", body, *value));
    }
  }
  return out;
}

std::string CoreUsage(std::string_view program) {
  std::string usage = fmt::format("用法: {} [参数]\n", program);
  for (const FlagDef& f : kFlags) {
    const std::string_view kind = f.kind == Kind::kText      ? " 文本"
                                  : f.kind == Kind::kInteger ? " 整数"
                                                             : "";
    usage += fmt::format("  -{}{}\n    \t{}\n", f.name, kind, f.help);
  }
  return usage;
}

}  // namespace norvalet::cmd
