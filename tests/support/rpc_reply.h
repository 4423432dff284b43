// Checking JSON-RPC replies in tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zemlo::test_support {

// An error reply: its class, its message and whether it carries a job log.
inline void ExpectErrorReply(const nlohmann::json& reply, const std::string& cls,
                             const std::string& message, bool withLogs) {
  ASSERT_FALSE(reply["error"].is_null()) << reply;
  EXPECT_EQ(reply["error"]["cls"], cls);
  EXPECT_EQ(reply["error"]["dict"]["message"], message);
  EXPECT_EQ(reply["error"]["dict"].contains("logs"), withLogs) << reply;
}

}  // namespace zemlo::test_support
