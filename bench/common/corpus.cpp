/*
 * Generates a deterministic mixed-language corpus from one Random seeded by the options. Every
 * helper takes that Random by reference, so the order of calls fixes the output. generate_corpus
 * chooses a language per document, draws a target size log-uniformly, and appends sentences from
 * that language's generator, whose templated cases splice in names, ID numbers, phones, e-mails,
 * money, dates and URLs. default_corpus caches the default corpus for the process, and
 * joined_corpus concatenates a seeded corpus into one text.
 */
#include "bench/common/corpus.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo_bench {
namespace {

// splitmix64: tiny, fast and identical everywhere.
class Random {
 public:
  // The seed becomes the state as is, so equal seeds give equal sequences.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call advances the state by a fixed increment and returns a mix of it, one value per step.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Returns a value in [0, n).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Returns a value in [lo, hi].
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
  // Chooses uniformly among the N elements through below(N).
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  // The only state, which is why call order alone decides every generated value.
  std::uint64_t state_;
};

// "Müller" is multibyte UTF-8, and email looks for its "ü".
constexpr std::array<std::string_view, 16> kFirstNames = {
    "Budi", "Siti", "Agus",   "Dewi",  "Rizky", "Putri",   "Andi",  "Ayu",
    "John", "Mary", "Robert", "Linda", "Kevin", "Natalie", "Sarah", "Müller"};
constexpr std::array<std::string_view, 12> kLastNames = {
    "Santoso", "Rahayu", "Wijaya", "Saputra",  "Hidayat", "Lestari",
    "Smith",   "Brown",  "Taylor", "Anderson", "Nugroho", "Kusuma"};
constexpr std::array<std::string_view, 10> kCompanies = {
    "PT Maju Jaya Tbk",       "PT Bank Nusantara Tbk", "CV Sinar Abadi",
    "PT Telekomunikasi Raya", "PT Sumber Makmur",      "Yayasan Harapan Bangsa",
    "Acme Corporation",       "Globex Inc.",           "PT Kereta Cepat Indonesia",
    "Koperasi Sejahtera"};
constexpr std::array<std::string_view, 8> kDomains = {
    "contoh.co.id",  "example.com", "kantor.go.id", "mail.com",
    "perusahaan.id", "gmail.com",   "yahoo.co.id",  "company.org"};
constexpr std::array<std::string_view, 8> kCities = {
    "Jakarta", "Surabaya", "Bandung", "Medan", "Yogyakarta", "Denpasar", "Makassar", "Semarang"};

// The default case of indonesian_sentence returns these unchanged.
constexpr std::array<std::string_view, 10> kIdFiller = {
    "Rapat koordinasi akan diadakan minggu depan di ruang utama.",
    "Mohon segera melengkapi dokumen yang diperlukan sebelum tenggat waktu.",
    "Laporan keuangan kuartal ketiga menunjukkan pertumbuhan yang stabil.",
    "Tim kami siap membantu apabila ada pertanyaan lebih lanjut.",
    "Terima kasih atas perhatian dan kerja sama Bapak dan Ibu sekalian.",
    "Proses verifikasi biasanya memakan waktu tiga sampai lima hari kerja.",
    "Jadwal pengiriman barang dapat berubah sesuai kondisi cuaca.",
    "Kebijakan baru ini berlaku mulai awal bulan depan untuk seluruh karyawan.",
    "Silakan periksa kembali data Anda agar tidak terjadi kesalahan.",
    "Kami mohon maaf atas ketidaknyamanan yang mungkin terjadi — terima kasih."};
constexpr std::array<std::string_view, 10> kEnFiller = {
    "The quarterly review meeting has been moved to next Thursday afternoon.",
    "Please make sure that every form is signed before it is submitted.",
    "Our support team will get back to you within two business days.",
    "The new policy applies to all employees starting from the first of the month.",
    "Thank you for your patience while we process your request.",
    "Shipping times may vary depending on the weather and the destination.",
    "We have attached the minutes of the last meeting for your reference.",
    "Kindly review the figures below and let us know if anything looks off.",
    "The café next to the office now opens at seven in the morning.",
    "Grüße from the Berlin team — we look forward to working with you."};

// Leading zeros are allowed, so "007" is a possible three-digit result.
std::string digits(Random& rng, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + rng.below(10));
  return out;
}

// Pads to two characters, so 7 gives "07"; v is expected to be below 100.
std::string two_digits(std::size_t v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string name(Random& rng) {
  return std::string(rng.pick(kFirstNames)) + " " + std::string(rng.pick(kLastNames));
}

// Sixteen digits: 6 random, the day (1–28, or 41–68 half the time, e.g. 5 + 40 gives "45"), a
// month 01–12, then 2 and 4 random.
std::string ktp(Random& rng) {
  const std::size_t day = rng.between(1, 28) + (rng.below(2) == 0 ? 0 : 40);
  return digits(rng, 6) + two_digits(day) + two_digits(rng.between(1, 12)) + digits(rng, 2) +
         digits(rng, 4);
}

std::string npwp(Random& rng) {
  return digits(rng, 2) + "." + digits(rng, 3) + "." + digits(rng, 3) + "." + digits(rng, 1) + "-" +
         digits(rng, 3) + "." + digits(rng, 3);
}

std::string phone(Random& rng) {
  // Five formats with equal chance; the default gives "08", a number 11–59 and 8 digits, twelve
  // digits in all.
  switch (rng.below(5)) {
    case 0:
      return "+62 812-" + digits(rng, 4) + "-" + digits(rng, 4);
    case 1:
      return "0813 " + digits(rng, 4) + " " + digits(rng, 4);
    case 2:
      return "(021) " + digits(rng, 7);
    case 3:
      return "+1 212-555-0" + digits(rng, 3);
    default:
      return "08" + std::to_string(rng.between(11, 59)) + digits(rng, 8);
  }
}

std::string email(Random& rng) {
  std::string local = std::string(rng.pick(kFirstNames)) + "." + std::string(rng.pick(kLastNames));
  // Only ASCII letters are lowered, so the bytes of "ü" stay as they are.
  for (char& c : local) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A local part that contains "ü" is replaced by "info".
  if (local.find("ü") != std::string::npos) local = "info";
  return local + std::to_string(rng.below(100)) + "@" + std::string(rng.pick(kDomains));
}

// Puts the separator before each group of three counted from the right: 1234567 with '.' gives
// "1.234.567", and three digits or fewer get none.
std::string thousands(std::size_t value, char separator) {
  std::string raw = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i > 0 && (raw.size() - i) % 3 == 0) out += separator;
    out += raw[i];
  }
  return out;
}

std::string money(Random& rng) {
  // A multiple of 1000 from 10,000 to 99,999,000; the USD case divides it back to 10–99,999, as in
  // "USD 12,345".
  const std::size_t amount = rng.between(10, 99999) * 1000;
  switch (rng.below(4)) {
    case 0:
      return "Rp " + thousands(amount, '.');
    case 1:
      return "Rp" + thousands(amount, '.') + ",00";
    case 2:
      return "IDR " + thousands(amount, '.');
    default:
      return "USD " + thousands(amount / 1000, ',');
  }
}

std::string url(Random& rng) {
  return "https://www." + std::string(rng.pick(kDomains)) + "/produk/" + digits(rng, 4) +
         "?ref=" + digits(rng, 3);
}

std::string date(Random& rng) {
  // Days stop at 28, so every month is valid; years run from 2010 to 2030.
  return two_digits(rng.between(1, 28)) + "/" + two_digits(rng.between(1, 12)) + "/20" +
         two_digits(rng.between(10, 30));
}

std::string indonesian_sentence(Random& rng) {
  // Cases 0–6 carry PII and cases 7–11 fall to filler, so about 5 in 12 sentences are filler.
  switch (rng.below(12)) {
    case 0:
      return "Nama saya " + name(rng) + " dan NIK saya " + ktp(rng) + ".";
    case 1:
      return "NPWP perusahaan: " + npwp(rng) + " atas nama " + std::string(rng.pick(kCompanies)) +
             ".";
    case 2:
      return "Silakan hubungi " + phone(rng) + " atau email ke " + email(rng) + ".";
    case 3:
      return "Total tagihan sebesar " + money(rng) + " harus dibayar sebelum " + date(rng) + ".";
    case 4:
      return std::string(rng.pick(kCompanies)) + " membuka kantor baru di " +
             std::string(rng.pick(kCities)) + ".";
    case 5:
      return "Informasi lebih lanjut tersedia di " + url(rng) + ".";
    case 6:
      return "Nomor rekening " + digits(rng, 10) + " milik " + name(rng) + " sudah diverifikasi.";
    default:
      return std::string(rng.pick(kIdFiller));
  }
}

std::string english_sentence(Random& rng) {
  switch (rng.below(12)) {
    case 0:
      return "My name is " + name(rng) + " and my ID number is " + ktp(rng) + ".";
    case 1:
      return "The tax number of " + std::string(rng.pick(kCompanies)) + " is " + npwp(rng) + ".";
    case 2:
      return "Please call " + phone(rng) + " or write to " + email(rng) + ".";
    case 3:
      return "The invoice of " + money(rng) + " is due on " + date(rng) + ".";
    case 4:
      return std::string(rng.pick(kCompanies)) + " opened a new office in " +
             std::string(rng.pick(kCities)) + ".";
    case 5:
      return "More details are available at " + url(rng) + " for registered users.";
    case 6:
      return "Contact " + name(rng) + " at " + email(rng) + " before " + date(rng) + ".";
    default:
      return std::string(rng.pick(kEnFiller));
  }
}

// Picks a size log-uniformly: one of the doubling bands between the bounds, then a size inside it.
std::size_t document_size(Random& rng, std::size_t lo, std::size_t hi) {
  // With 200 and 20000 the bands are 200–400, 400–800, and so on up to 12800–20000: seven bands,
  // each taken with chance 1/7, and then a uniform size inside the chosen band.
  std::vector<std::pair<std::size_t, std::size_t>> bands;
  for (std::size_t b = lo; b < hi; b *= 2) bands.emplace_back(b, std::min(hi, b * 2));
  // The list is empty when lo is not below hi, and lo is returned.
  if (bands.empty()) return lo;
  const auto& [band_lo, band_hi] = bands[rng.below(bands.size())];
  return rng.between(band_lo, band_hi);
}

}  // namespace

std::vector<Document> generate_corpus(const CorpusOptions& options) {
  Random rng(options.seed);
  std::vector<Document> documents;
  std::size_t total = 0;
  // Checked only between documents, so the total can pass total_bytes by up to one document.
  while (total < options.total_bytes) {
    const bool indonesian = rng.below(2) == 0;
    Document doc{indonesian ? "id" : "en", {}};
    const std::size_t target =
        document_size(rng, options.min_document_bytes, options.max_document_bytes);
    while (doc.text.size() < target) {
      std::string sentence = indonesian ? indonesian_sentence(rng) : english_sentence(rng);
      // Stops early only when the next sentence and its separator would pass the maximum and the
      // document already has its minimum; a shorter document keeps growing, and a document can
      // pass its target by one sentence.
      if (doc.text.size() + 1 + sentence.size() > options.max_document_bytes &&
          doc.text.size() >= options.min_document_bytes) {
        break;
      }
      // Sentences are joined by a blank line with chance 1/6 and by a space otherwise; the first
      // sentence has no separator.
      if (!doc.text.empty()) doc.text += rng.below(6) == 0 ? "\n\n" : " ";
      doc.text += sentence;
    }
    total += doc.text.size();
    documents.push_back(std::move(doc));
  }
  return documents;
}

const std::vector<Document>& default_corpus() {
  // A function-local static is initialised once, on the first call, and C++11 makes that
  // initialisation thread-safe.
  static const std::vector<Document> corpus = generate_corpus();
  return corpus;
}

std::size_t total_bytes(const std::vector<Document>& documents) {
  std::size_t total = 0;
  for (const Document& d : documents) total += d.text.size();
  return total;
}

std::string joined_corpus(std::size_t bytes, std::uint64_t seed) {
  std::string text;
  // Only the seed and size are set; the document bounds keep their defaults. Each document adds
  // two bytes of "\n\n".
  for (const Document& d : generate_corpus({.seed = seed, .total_bytes = bytes})) {
    text += d.text;
    text += "\n\n";
  }
  return text;
}

}  // namespace nubo_bench
