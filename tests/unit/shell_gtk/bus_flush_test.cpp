#include "shell/gtk/bus_flush.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

// The program's last flush of the bus: what a peer takes goes out, and a peer that takes
// nothing holds the program's end for no longer than the limit.
namespace {

using namespace std::chrono_literals;
using vantle::shell::gtk::flush_bus;

// A connection over one end of a socket pair, with no authentication; the other end is
// returned in `peer`, and nothing reads it unless the test does.
GDBusConnection* connection_to(int& peer) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    return nullptr;
  peer = fds[1];
  GSocket* socket = g_socket_new_from_fd(fds[0], nullptr);
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  GDBusConnection* bus = g_dbus_connection_new_sync(G_IO_STREAM(stream), nullptr,
                                                    G_DBUS_CONNECTION_FLAGS_NONE, nullptr,
                                                    nullptr, nullptr);
  g_object_unref(stream);
  return bus;
}

// A signal far larger than a socket's buffer: it goes out only as the peer reads.
void send_large_signal(GDBusConnection* bus) {
  const std::string text(8 << 20, 'x');
  GDBusMessage* message =
      g_dbus_message_new_signal("/com/vantle/Test", "com.vantle.Test", "Large");
  g_dbus_message_set_body(message, g_variant_new("(s)", text.c_str()));
  g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(message);
}

TEST(FlushBus, APeerThatReadsNothingHoldsTheEndNoLongerThanTheLimit) {
  int peer = -1;
  GDBusConnection* bus = connection_to(peer);
  ASSERT_NE(bus, nullptr);
  send_large_signal(bus);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(flush_bus(bus, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  close(peer);
  g_object_unref(bus);
}

TEST(FlushBus, WhatThePeerTakesGoesOutInTime) {
  int peer = -1;
  GDBusConnection* bus = connection_to(peer);
  ASSERT_NE(bus, nullptr);
  GDBusMessage* message = g_dbus_message_new_signal("/com/vantle/Test", "com.vantle.Test", "Small");
  g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(message);
  EXPECT_TRUE(flush_bus(bus, 5s));
  char buffer[256];
  EXPECT_GT(read(peer, buffer, sizeof buffer), 0);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  close(peer);
  g_object_unref(bus);
}

}  // namespace
