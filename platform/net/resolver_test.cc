#include "platform/net/resolver.h"

#include <poll.h>

#include <gtest/gtest.h>

namespace platform::net {
namespace {

// The answer, as the program's loop would find it: by the descriptor.
bool Await(Resolver& resolver, Lookup& answer, int timeout_ms = 10000) {
  pollfd p{resolver.fd(), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return false;
  return resolver.Take(answer);
}

TEST(ResolverTest, ANumericAddressIsAnsweredAtOnce) {
  Resolver resolver;
  resolver.Start("::1", 2217);
  Lookup answer;
  ASSERT_TRUE(resolver.Take(answer)) << "no wait for a number";
  ASSERT_EQ(answer.endpoints.size(), 1u);
  EXPECT_EQ(answer.endpoints[0].Text(), "[::1]:2217");
  EXPECT_FALSE(resolver.Take(answer)) << "taken once";
}

TEST(ResolverTest, NamesAreLookedUpOffTheCallersThread) {
  Resolver resolver;
  resolver.Start("localhost", 1883);
  Lookup answer;
  ASSERT_TRUE(Await(resolver, answer));
  EXPECT_EQ(answer.why, "");
  ASSERT_FALSE(answer.endpoints.empty());
  EXPECT_EQ(answer.endpoints[0].Port(), 1883);

  // A name the resolver refuses without asking anyone.
  resolver.Start("no!such!host", 1883);
  ASSERT_TRUE(Await(resolver, answer));
  EXPECT_EQ(answer.why, "no such host");
  EXPECT_TRUE(answer.endpoints.empty());
}

TEST(ResolverTest, ALookUpGivenUpIsNeverTaken) {
  Resolver resolver;
  resolver.Start("localhost", 1);
  resolver.Cancel();
  Lookup answer;
  EXPECT_FALSE(Await(resolver, answer, 300));
  // The one asked for next is the one answered.
  resolver.Start("localhost", 2);
  resolver.Start("127.0.0.1", 3);
  ASSERT_TRUE(Await(resolver, answer));
  ASSERT_EQ(answer.endpoints.size(), 1u);
  EXPECT_EQ(answer.endpoints[0].Text(), "127.0.0.1:3");
  EXPECT_FALSE(Await(resolver, answer, 300));
}

}  // namespace
}  // namespace platform::net
