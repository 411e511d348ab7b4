/*
 * The three pricing commands. `pricing` may first sync the signed catalog, then loads the active
 * catalog snapshot, lays the custom pricing file's rates over it, and prints the result as JSON or
 * as a table, which shows only the rates in effect on the date when --as-of is given.
 * `pricing:gpu` derives a rate from a cluster's hourly cost and throughput, and `pricing:set`
 * builds one from its options. Both hand the entry to save_pricing_entry, which locks the file,
 * keeps a copy of a file it cannot use, upserts the entry and rewrites the file. Every command
 * prints its own failures and returns 0 or 1.
 */
#include "cli/pricing_commands.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/output.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/style.h"
#include "common/time_text.h"
#include "common/unicode_text.h"
#include "pricing/gpu_rate.h"
#include "pricing/pricing_catalog.h"
#include "pricing/pricing_file_update.h"
#include "pricing/rate_choice.h"
#include "pricing/signed_feed.h"

namespace quarvel {
namespace {

// Used only when --file is absent and this path exists; it is relative to the working directory.
constexpr std::string_view kDefaultPricingFile = "./quarvel.pricing.json";

// Any successful stat counts, so a folder or FIFO also exists here; stat follows links, so a
// dangling link does not.
bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string count_text(std::size_t count) { return std::to_string(count); }

std::string dollars(double x, int digits) { return "$" + format_fixed(x, digits); }

// --- pricing ------------------------------------------------------------------------------

// The sync of --sync; false after its failure has been printed.
bool sync_catalog(const PricingArgs& args) {
  std::optional<std::string> source = args.source;
  if (!source) {
    // --source wins over the environment, and an empty variable counts as unset.
    if (const char* url = std::getenv("QUARVEL_CATALOG_URL"); url != nullptr && *url != '\0') {
      source = url;
    }
  }
  if (!source) {
    print_error("No catalog source. Pass --source <url|file> or set QUARVEL_CATALOG_URL.");
    return false;
  }
  Result<CatalogSnapshot> synced = sync_signed_catalog(*source);
  if (!synced.ok()) {
    print_err_line(paint_text(kRed, "Catalog sync failed: " + terminal_safe(synced.error().message)));
    return false;
  }
  // Printed only after sync_signed_catalog succeeded; the model count is the number of rates in
  // the synced snapshot.
  print_out_line(paint_text(kGreen, "✔ Verified signed catalog " + synced->catalog_version + " (" +
                                        count_text(synced->rates.size()) + " models) → " +
                                        resolve_catalog_cache_path()));
  return true;
}

// The custom rates of --file (or ./quarvel.pricing.json) merged in front of the catalog's.
std::vector<ModelRate> merge_custom_file(const PricingArgs& args, std::vector<ModelRate> rates) {
  std::string path;
  PricingFileOrigin origin = PricingFileOrigin::kNamed;
  if (args.file) {
    path = *args.file;
  } else if (path_exists(std::string(kDefaultPricingFile))) {
    path = kDefaultPricingFile;
    origin = PricingFileOrigin::kDefault;
  }
  // An empty path means no --file and no default file. A --file that does not exist leaves the
  // catalog rates unchanged, without a message.
  if (path.empty() || !path_exists(path)) return rates;

  Result<std::vector<JsonValue>> entries = read_pricing_file_entries(path, origin);
  // A parse failure is only a warning: the listing goes on with the catalog rates alone.
  if (!entries.ok()) {
    print_err_line(
        paint_text(kYellow, "⚠️ Could not parse custom pricing file: " +
                                terminal_safe(entries.error().message)));
    return rates;
  }
  const std::vector<ModelRate> custom = parse_model_rates(*entries);
  // With --json the confirmation is left out, so standard output holds nothing but the JSON.
  if (!args.json) {
    print_out_line(paint_text(kGreen, "✔ Loaded " + count_text(entries->size()) +
                                          " custom model rate(s) from " + terminal_safe(path)));
  }
  return merge_custom_rates(custom, rates);
}

// The instant the catalog's age is measured at: the --as-of date when it reads as one, else now.
double freshness_instant_ms(const std::optional<std::string>& as_of) {
  if (as_of) {
    // An --as-of that parse_timestamp rejects falls back to now for the age, although the listing
    // below still filters on the raw text.
    if (std::optional<double> ms = parse_timestamp(*as_of)) return *ms;
  }
  // Milliseconds since the Unix epoch, the clock's epoch, as a double to match parse_timestamp.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string age_text(std::int64_t days) {
  if (days == 0) return "updated today";
  if (days == 1) return "updated 1 day ago";
  // For example, 3 gives "updated 3 days ago".
  return "updated " + std::to_string(days) + " days ago";
}

// Only one of the suffixes applies: both dates give a range, one date gives only that bound, and
// no dates give an empty suffix.
std::string validity_suffix(const ModelRate& rate) {
  if (rate.effective_from && rate.effective_until) {
    return " (eff: " + terminal_safe(*rate.effective_from) + " to " +
           terminal_safe(*rate.effective_until) + ")";
  }
  if (rate.effective_from) return " (eff from: " + terminal_safe(*rate.effective_from) + ")";
  if (rate.effective_until) return " (until: " + terminal_safe(*rate.effective_until) + ")";
  return {};
}

std::string rate_row(const ModelRate& rate) {
  // The widths 28, 12, 12, 14 and 14 match the header in print_listing. A missing cache-read rate
  // shows "N/A" and a missing reasoning rate shows "—".
  std::string row = paint_text(kCyan, pad_to_width(terminal_safe(rate.model), 28));
  row += paint_text(kWhite, pad_to_width(terminal_safe(rate.provider), 12));
  row += pad_to_width(dollars(rate.prompt_usd_per_million, 2), 12);
  const std::optional<double>& cached = rate.cached_prompt_usd_per_million;
  row += pad_to_width(cached ? dollars(*cached, 2) : "N/A", 14);
  const std::optional<double>& reasoning = rate.reasoning_usd_per_million;
  row += pad_to_width(reasoning ? dollars(*reasoning, 2) : "—", 14);
  row += dollars(rate.completion_usd_per_million, 2);
  if (std::string suffix = validity_suffix(rate); !suffix.empty()) {
    row += paint_text(kGrey, suffix);
  }
  return row;
}

// The rates listed with --as-of: per model and provider, the one in effect on that date.
std::vector<const ModelRate*> rates_in_effect(const std::vector<ModelRate>& rates,
                                              std::string_view as_of) {
  std::vector<const ModelRate*> shown;
  std::set<std::pair<std::string, std::string>> seen;
  for (const ModelRate& rate : rates) {
    // The key is the lowercased model and provider, so "GPT-4"/"openai" and "gpt-4"/"OpenAI" are
    // looked up once, in the order of their first appearance.
    if (!seen.emplace(to_lower_unicode(rate.model), to_lower_unicode(rate.provider)).second) {
      continue;
    }
    const std::optional<std::string_view> provider = rate.provider;
    // The search runs over all the rates, not just this entry, so the row may come from a later
    // entry for the same pair. A pair with no rate for the date is left out.
    if (const ModelRate* found = find_effective_rate(rate.model, provider, rates, as_of)) {
      shown.push_back(found);
    }
  }
  return shown;
}

void print_listing(const ActiveCatalog& active, const std::vector<ModelRate>& rates,
                   const std::optional<std::string>& as_of) {
  // The freshness is judged from the catalog version and the instant: --as-of when it parses, else
  // now.
  const CatalogFreshness freshness =
      check_catalog_freshness(active.snapshot.catalog_version, freshness_instant_ms(as_of));
  print_out_line(paint_text(kBold, "\nModel Pricing Registry (rates per 1M tokens):"));
  const std::string status =
      freshness.is_fresh ? paint_text(kGreen, "Fresh") : paint_text(kYellow, "Drift Alert");
  print_out_line(paint_text(kGrey, "Catalog Version: " + active.snapshot.catalog_version + " [" +
                                       std::string(to_string(active.source)) + "] (" +
                                       age_text(freshness.age_days) + ") — " + status + "\n"));
  // The drift warning goes to standard error, apart from the table on standard output.
  if (freshness.warning) print_err_line(paint_text(kYellow, "⚠️ " + *freshness.warning));
  if (as_of) print_out_line(paint_text(kCyan, "Evaluating rates effective as of: " + *as_of + "\n"));

  print_out_line(paint_text(kGrey, pad_to_width("Model", 28) + pad_to_width("Provider", 12) +
                                       pad_to_width("Prompt", 12) +
                                       pad_to_width("Cache Read", 14) +
                                       pad_to_width("Reasoning", 14) + "Completion"));
  // 28+12+12+14+14 columns plus the 10 characters of "Completion" make 90 dashes.
  print_out_line(std::string(90, '-'));
  if (as_of) {
    for (const ModelRate* rate : rates_in_effect(rates, *as_of)) print_out_line(rate_row(*rate));
  } else {
    for (const ModelRate& rate : rates) print_out_line(rate_row(rate));
  }
  print_out_line("");
}

// --- pricing:gpu and pricing:set ------------------------------------------------------------

// Merges `entry` into the pricing file and rewrites it as a bare array, holding the file's update
// lock meanwhile, so that updates at once all land. An existing file that cannot be read, or holds
// no list of rates, is first kept under a new name ("{file}.bak", else "{file}.bak.1", ...), which
// the warning gives. Returns the exit code; failures are printed.
int save_pricing_entry(const std::string& file, const JsonValue& entry, bool warn_unreadable) {
  // The lock is taken before the file is read, so the read, the merge and the write below are not
  // interleaved with another update. If it fails, nothing is read or changed.
  Result<UpdateLock> lock = lock_for_update(file);
  if (!lock.ok()) {
    print_error("could not lock " + file + " for the update: " + lock.error().message);
    return 1;
  }
  ExistingPricingEntries existing = read_pricing_entries_for_update(file);
  const std::string shown_file = terminal_safe(file);
  // Something at the name that is no regular file (a FIFO, a device, our own output, a folder) is
  // refused by the write below, which says why: nothing is started afresh, so nothing says so.
  if (existing.regular_file && (existing.unreadable || existing.holds_no_rate_list)) {
    // pricing:set passes true and pricing:gpu false. The notice about the kept copy below is
    // printed either way.
    if (existing.unreadable && warn_unreadable) {
      print_err_line(paint_text(
          kYellow, "Warning: Could not read existing " + shown_file + ", starting fresh."));
    }
    // The file is replaced only once its copy is kept. If the copy fails, the file is left alone
    // and the command fails.
    Result<std::string> copy = keep_pricing_file_copy(file);
    if (!copy.ok()) {
      print_error("could not keep a copy of " + file + " before replacing it: " +
                  copy.error().message);
      return 1;
    }
    const std::string shown_copy = terminal_safe(*copy);
    print_err_line(paint_text(
        kYellow, existing.unreadable
                     ? "⚠️ Kept a copy of the unreadable " + shown_file + " as " + shown_copy + "."
                     : "⚠️ Kept a copy of " + shown_file +
                           ", which holds no list of rates, as " + shown_copy + "."));
  }
  // Upserts into the entries read above, and the list goes out as one bare array.
  const std::vector<JsonValue> entries = upsert_pricing_entry(existing.entries, entry);
  Result<void> written = write_json_file(file, entries);
  if (!written.ok()) {
    print_error(written.error().message);
    return 1;
  }
  return 0;
}

JsonValue optional_rate_value(const std::optional<double>& rate) {
  // An absent rate is a default JsonValue. A present one goes through json_number_or_null, like
  // the required rates.
  return rate ? json_number_or_null(*rate) : JsonValue();
}

}  // namespace

int run_pricing_command(PricingArgs args) {
  // A failed sync stops the command before any catalog is loaded; its error is already printed.
  if (args.sync && !sync_catalog(args)) return 1;
  const ActiveCatalog active = load_catalog_snapshot();
  const std::vector<ModelRate> rates = merge_custom_file(args, active.snapshot.rates);

  // The JSON lists every merged rate and ignores --as-of.
  if (args.json) {
    JsonValue list = JsonValue::array();
    list.reserve(rates.size());
    for (const ModelRate& rate : rates) list.push_back(serialize_model_rate(rate));
    print_out_line(to_json_text(list, /*pretty=*/true));
    return 0;
  }
  print_listing(active, rates, args.as_of);
  return 0;
}

int run_pricing_gpu_command(PricingGpuArgs args) {
  const ModelRate rate = compute_gpu_rate({.cluster = args.cluster,
                                           .model = args.model,
                                           .hourly_cost = args.hourly_cost,
                                           .tokens_per_sec = args.tokens_per_sec,
                                           .utilization = args.utilization,
                                           .provider = args.provider});
  // Utilization is a percentage: 80 and 1000 tokens per second give 80/100*1000 = 800 tokens per
  // second.
  const double throughput = args.utilization / 100 * args.tokens_per_sec;
  // Each option is finite, but a huge cost over a tiny throughput is no number a file can hold.
  if (!std::isfinite(rate.prompt_usd_per_million) ||
      !std::isfinite(rate.completion_usd_per_million)) {
    print_error("--hourly-cost " + format_js_number(args.hourly_cost) + " over " +
                format_js_number(throughput) + " tokens per second gives rates too large to save");
    return 1;
  }
  // false: pricing:gpu gives no "starting fresh" warning for an unreadable file, only the notice
  // about the kept copy.
  if (int code = save_pricing_entry(args.file, serialize_model_rate(rate), false); code != 0) {
    return code;
  }
  print_out_line(paint_text(
      kGreen, paint_text(kBold, "\n✔ Computed & Saved Self-Hosted GPU Token Economics to " +
                                    terminal_safe(args.file) + ":")));
  print_out_line("- Cluster: " + paint_text(kCyan, terminal_safe(args.cluster)));
  print_out_line("- Model: " + paint_text(kBold, terminal_safe(args.model)) + " (" +
                 terminal_safe(rate.provider) + ")");
  // The throughput is rounded to whole tokens per second; the utilization is shown in the JS
  // number form.
  print_out_line("- Effective Throughput: " + format_fixed(throughput, 0) + " tok/sec at " +
                 format_js_number(args.utilization) + "% load");
  print_out_line("- Equivalent Prompt Rate: " +
                 paint_text(kGreen, dollars(rate.prompt_usd_per_million, 4)) + " / 1M tokens");
  print_out_line("- Equivalent Completion Rate: " +
                 paint_text(kGreen, dollars(rate.completion_usd_per_million, 4)) + " / 1M tokens");
  print_out_line(paint_text(kGrey,
                            "\nNow run 'quarvel analyze <evals.json>' to benchmark your private "
                            "cluster directly on the Pareto Frontier!\n"));
  return 0;
}

int run_pricing_set_command(PricingSetArgs args) {
  // The keys use the pricing file's camel-case names. contextWindowTokens is written as a signed
  // integer, and lastUpdated is today's date.
  JsonValue entry = JsonValue::object();
  entry.set("model", args.model);
  entry.set("provider", args.provider);
  entry.set("promptUsdPerMillion", json_number_or_null(args.prompt));
  entry.set("completionUsdPerMillion", json_number_or_null(args.completion));
  entry.set("cachedPromptUsdPerMillion", optional_rate_value(args.cached));
  entry.set("reasoningUsdPerMillion", optional_rate_value(args.reasoning));
  entry.set("contextWindowTokens", JsonValue::signed_integer(args.context));
  entry.set("lastUpdated", format_today_date());
  // Nothing is printed to standard output unless the save succeeded, so a failure leaves only its
  // error on standard error.
  if (int code = save_pricing_entry(args.file, entry, true); code != 0) return code;

  print_out_line(paint_text(kGreen, "\n✔ Successfully saved rate for " +
                                        paint_text(kCyan, terminal_safe(args.model)) + " (" +
                                        paint_text(kBold, terminal_safe(args.provider)) + ") to " +
                                        paint_text(kBold, terminal_safe(args.file))));
  print_out_line("- Prompt: " + dollars(args.prompt, 2) + "/1M tokens");
  print_out_line("- Completion: " + dollars(args.completion, 2) + "/1M tokens");
  // The optional rates get a line only when they were given, matching the entry, which holds a
  // default value for them otherwise.
  if (args.cached) print_out_line("- Cache Read: " + dollars(*args.cached, 2) + "/1M tokens");
  if (args.reasoning) print_out_line("- Reasoning: " + dollars(*args.reasoning, 2) + "/1M tokens");
  print_out_line(paint_text(kGrey, "\nTip: Commit '" + terminal_safe(args.file) +
                                       "' to git so CI/CD and your team automatically use "
                                       "these rates.\n"));
  return 0;
}

}  // namespace quarvel
