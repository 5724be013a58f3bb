#include "sharing/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A wait ends at the cancel, from another thread, long before its own time; once cancelled,
// every later wait returns at once.
TEST(Cancellation, CancelEndsEveryWait) {
  TCancellation cancellation;
  EXPECT_FALSE(cancellation.Cancelled());
  EXPECT_FALSE(cancellation.Wait(milliseconds(1)));
  auto waiting = std::async(std::launch::async, [&] { return cancellation.Wait(std::chrono::hours(1)); });
  std::this_thread::sleep_for(milliseconds(50));
  cancellation.Cancel();
  ASSERT_EQ(waiting.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(cancellation.Cancelled());
  EXPECT_TRUE(cancellation.Wait(std::chrono::hours(1)));
  cancellation.Cancel();  // a second cancel changes nothing
  EXPECT_TRUE(cancellation.Cancelled());
}

// A request registered when the cancel comes is woken once, while it is still registered; the
// cancel's owner can wait until it has gone; a request begun after the cancel is not engaged.
TEST(Cancellation, RequestsInFlightAreWokenAndWaitedFor) {
  TCancellation cancellation;
  EXPECT_TRUE(cancellation.WaitUntilIdle(milliseconds(0))) << "nothing in flight";
  std::atomic<int> wakes = 0;
  std::atomic<bool> woken = false;
  std::promise<void> registered;
  auto request = std::async(std::launch::async, [&] {
    const TCancellation::TRequestScope scope(&cancellation, [&] {
      ++wakes;
      woken = true;
    });
    EXPECT_TRUE(scope.Engaged());
    registered.set_value();
    while (!woken) std::this_thread::sleep_for(milliseconds(1));
    // Winding down takes a moment; the owner waits for it.
    std::this_thread::sleep_for(milliseconds(50));
  });
  registered.get_future().wait();
  EXPECT_FALSE(cancellation.WaitUntilIdle(milliseconds(0)));
  cancellation.Cancel();
  EXPECT_TRUE(cancellation.WaitUntilIdle(seconds(10)));
  EXPECT_EQ(request.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(wakes, 1);

  const TCancellation::TRequestScope late(&cancellation, [&] { ++wakes; });
  EXPECT_FALSE(late.Engaged());
  cancellation.Cancel();
  EXPECT_EQ(wakes, 1);
  // Without a cancellation a request is always engaged.
  const TCancellation::TRequestScope free(nullptr, {});
  EXPECT_TRUE(free.Engaged());
}

}  // namespace
}  // namespace kv
