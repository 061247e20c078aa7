/*
 * Turns the program's arguments into one of two option sets, or into a message saying what is
 * wrong. parse_command_line picks a parser by the first word, and that parser walks the rest from
 * index 1, with the first problem ending the parse. Flags may come in any order, so rules that
 * involve required or paired flags are checked after the loop. A repeated flag overwrites its
 * earlier value, except --trusted-proxy, which collects addresses.
 */
#include "service/command_line.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace nivo::service {

const char* const kUsage =
    "usage:\n"
    "  nivo-lm2-service serve --data DIR [--database URL] [--listen ADDR:PORT] [--site DIR]\n"
    "                         [--tls-cert FILE --tls-key FILE] [--invite-hours N]\n"
    "                         [--public-origin URL] [--media DIR]\n"
    "                         [--trusted-proxy ADDRESS]...\n"
    "  nivo-lm2-service add-user --data DIR [--database URL] --name NAME [--admin]\n"
    "                         (password on stdin)\n"
    "  --database postgresql://USER@HOST:PORT/NAME keeps the data in PostgreSQL instead\n"
    "  of DIR/service.db; the password belongs in ~/.pgpass or PGPASSFILE.\n"
    "  --media DIR keeps chat attachments there instead of DIR/media: instances that\n"
    "  share one database share it too.\n"
    "  --trusted-proxy ADDRESS: requests from this proxy are counted against the\n"
    "  client address in its X-Forwarded-For (sign-in throttling, logs).\n";

namespace {

Result<ServeOptions> parse_serve(const std::vector<std::string>& args) {
  ServeOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Steps i onto the value it returns, so the loop's own ++i then lands on the next flag. For
    // {"serve", "--data", "d"} it is called with i at 1, returns "d" and leaves i at 2.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // The value is taken before the flag's name is looked at, so every option of this command must
    // carry one; a switch without a value would have to be handled above this line. An unknown
    // flag in last place is therefore reported as needing a value.
    std::optional<std::string> v = value();
    if (!v) return fail(flag + " needs a value");
    if (flag == "--data") {
      options.data_dir = *v;
    } else if (flag == "--database") {
      options.database = *v;
    } else if (flag == "--listen") {
      options.listen = *v;
    } else if (flag == "--trusted-proxy") {
      boost::system::error_code error;
      auto address = boost::asio::ip::make_address(*v, error);
      if (error) return fail("--trusted-proxy needs an IP address, got " + *v);
      // Stores the address as the library prints it, not as it was typed, so different spellings
      // of one IPv6 address collapse into one set entry: 0:0:0:0:0:0:0:1 becomes ::1. Lookups must
      // use the same printed form.
      options.trusted_proxies.insert(address.to_string());
    } else if (flag == "--media") {
      options.media_dir = *v;
    } else if (flag == "--site") {
      options.site_dir = *v;
    } else if (flag == "--tls-cert") {
      options.tls_cert = *v;
    } else if (flag == "--tls-key") {
      options.tls_key = *v;
    } else if (flag == "--invite-hours") {
      auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), options.invite_hours);
      // from_chars stops at the first character it cannot use, so the end check is what refuses
      // "72h". Numbers too large for an int arrive here as an error code.
      if (error != std::errc() || end != v->data() + v->size() || options.invite_hours <= 0)
        return fail("--invite-hours needs a positive number");
    } else if (flag == "--public-origin") {
      options.public_origin = *v;
      while (options.public_origin.ends_with('/'))
        options.public_origin.pop_back();
    } else {
      return fail("unknown option " + flag);
    }
  }
  if (options.data_dir.empty()) return fail("--data is required");
  // Either both are given or neither; one alone is refused.
  if (options.tls_cert.has_value() != options.tls_key.has_value())
    return fail("--tls-cert and --tls-key go together");
  return options;
}

Result<AddUserOptions> parse_add_user(const std::vector<std::string>& args) {
  AddUserOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // The only option without a value, so it is handled before the lookahead below, which would
    // otherwise swallow the next flag.
    if (flag == "--admin") {
      options.admin = true;
      continue;
    }
    if (i + 1 >= args.size()) return fail(flag + " needs a value");
    const std::string& v = args[++i];
    if (flag == "--data")
      options.data_dir = v;
    else if (flag == "--database")
      options.database = v;
    else if (flag == "--name")
      options.name = v;
    else
      return fail("unknown option " + flag);
  }
  if (options.data_dir.empty()) return fail("--data is required");
  if (options.name.empty()) return fail("--name is required");
  return options;
}

}  // namespace

// Expects the command word at index 0, so the program's own name must already be removed. The
// parsers' results hold a different type, which is why their error or value is wrapped again here.
Result<Command> parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return fail("no command");
  if (args[0] == "serve") {
    auto options = parse_serve(args);
    if (!options) return fail(options.error());
    return Command(options.value());
  }
  if (args[0] == "add-user") {
    auto options = parse_add_user(args);
    if (!options) return fail(options.error());
    return Command(options.value());
  }
  return fail("unknown command " + args[0]);
}

}  // namespace nivo::service
