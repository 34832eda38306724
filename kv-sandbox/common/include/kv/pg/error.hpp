#pragma once
#include <string>

namespace kv::pg {

// A PostgreSQL failure as a value. sqlstate is the five-character code
// ("23505" unique violation, "42501" insufficient privilege, "08006"
// connection failure, ...); detail and hint may be empty.
struct Error {
  std::string sqlstate;
  std::string message;
  std::string detail;
  std::string hint;

  std::string to_string() const;  // "23505: duplicate key ... (detail)"
  bool is_connection_error() const { return sqlstate.rfind("08", 0) == 0; }
};

}  // namespace kv::pg
