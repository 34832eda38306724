/*
 * Builds a pattern index from a symbol catalogue and finds which symbol a prepared text names
 * first. The constructor gives each distinct, non-empty symbol an id equal to its position in
 * symbols_, and indexes the symbol itself. For six-capital symbols it also indexes a spaced
 * two-currency form. It then adds curated names, but only for symbols the catalogue contains. find
 * takes every match the index reports, keeps the earliest one (the longest at a tie), and turns
 * its id back into the symbol.
 */
#include "instrument_names.hpp"

#include <algorithm>
#include <unordered_map>

namespace kv::agent {

namespace {

// One curated row: a catalogue symbol and its names in the pattern syntax. That syntax uses '^'
// for capitals-only and a trailing '*' for a prefix on the last word.
struct CuratedNames {
  const char* symbol;
  const char* names;  // "|"-separated patterns (see patterns.hpp)
};

// Common names of the instruments traders ask about most, in English, Spanish,
// French, Portuguese, Russian, Arabic and Chinese.
const CuratedNames kCurated[] = {
    {"XAUUSD", "gold|oro|l or|d or|de l or|ouro|золот*|ذهب|黄金|金价|现货金"},
    {"XAGUSD", "silver|plata|prata|серебр*|فضة|فضه|白银|银价"},
    {"XPTUSD", "platinum|platino|platine|platina|платин*|بلاتين|铂金"},
    {"XPDUSD", "palladium|paladio|паллади*|بلاديوم|بالاديوم|钯金|钯"},
    {"USOIL", "oil|crude|crude oil|wti|petroleo|petrole|нефт*|نفط|خام|原油|石油|美油"},
    {"UKOIL", "brent|брент|برنت|布伦特"},
    {"NGAS", "natural gas|gas natural|gaz naturel|gas|газ|природный газ|الغاز|天然气"},
    {"BTCUSD", "bitcoin|btc|биткоин*|биткойн*|биток|بيتكوين|بتكوين|比特币"},
    {"ETHUSD", "ethereum|ether|eth|эфириум*|эфир*|ايثريوم|إيثريوم|اثيريوم|以太坊|以太币"},
    {"SOLUSD", "solana|^SOL|солан*|سولانا|索拉纳"},
    {"XRPUSD", "ripple|xrp|рипл*|ريبل|瑞波"},
    {"ADAUSD", "cardano|^ADA|кардано|كاردانو|艾达币"},
    {"DOGEUSD", "dogecoin|doge|dogecoins|догикоин*|доги*|دوجكوين|狗狗币"},
    {"LTCUSD", "litecoin|ltc|лайткоин*|لايتكوين|莱特币"},
    {"BNBUSD", "bnb|binance coin|币安币"},
    {"DOTUSD", "polkadot|^DOT|полкадот"},
    {"LINKUSD", "chainlink|^LINK"},
    {"AVAXUSD", "avalanche|avax"},
    {"XLMUSD", "stellar|^XLM"},
    {"XMRUSD", "monero|^XMR"},
    {"TRXUSD", "tron|^TRX"},
    {"EURUSD", "euro|euro dollar|eurodollar|евро|يورو|欧元"},
    {"GBPUSD", "pound|sterling|pound sterling|cable|libra esterlina|livre sterling|libra|фунт*|استرليني|الجنيه|英镑|镑美"},
    {"USDJPY", "yen|japanese yen|iene|иен*|йен*|الين الياباني|日元|美日"},
    {"USDCHF", "swiss franc|franco suizo|franc suisse|franco suico|франк*|الفرنك|瑞郎|瑞士法郎"},
    {"AUDUSD", "aussie|australian dollar|dolar australiano|dollar australien|австралиец|الدولار الاسترالي|澳元"},
    {"USDCAD", "loonie|canadian dollar|dolar canadiense|dollar canadien|dolar canadense|канадц*|الدولار الكندي|加元"},
    {"NZDUSD", "kiwi|new zealand dollar|纽元"},
    {"US30", "dow|dow jones|доу|داو جونز|道琼斯|道指"},
    {"US500", "s&p|s&p 500|s&p500|sp500|spx|standard and poor s|标普|标普500"},
    {"USTEC", "nasdaq|nasdaq 100|nas100|ndx|насдак|ناسداك|纳斯达克|纳指"},
    {"US2000", "russell|russell 2000|рассел*|罗素"},
    {"UK100", "ftse|ftse 100|footsie|富时100"},
    {"DE40", "dax|dax 40|дакс|داكس|德国dax"},
    {"FR40", "cac|cac 40|法国cac"},
    {"EU50", "stoxx|euro stoxx|eurostoxx"},
    {"ES35", "ibex|ibex 35"},
    {"JP225", "nikkei|nikkei 225|никкей|نيكاي|日经|日经225"},
    {"HK50", "hang seng|hsi|恒生|恒指"},
    {"AUS200", "asx|asx 200"},
    {"WHEAT", "trigo|ble|пшениц*|القمح|小麦"},
    {"CORN", "maiz|milho|кукуруз*|الذرة|玉米"},
    {"COFFEE", "cafe|кофе|القهوة|咖啡"},
    {"COCOA", "cacao|какао|الكاكاو|可可"},
    {"SUGAR", "azucar|sucre|acucar|сахар*|السكر|白糖"},
    {"#AAPL", "apple|эппл|苹果"},
    {"#MSFT", "microsoft|майкрософт|مايكروسوفت|微软"},
    {"#AMZN", "amazon|амазон|امازون|亚马逊"},
    {"#GOOGL", "google|alphabet|гугл|جوجل|谷歌"},
    {"#META", "^META|facebook|фейсбук|脸书"},
    {"#NVDA", "nvidia|нвидиа|انفيديا|英伟达"},
    {"#TSLA", "tesla|тесл*|تسلا|特斯拉"},
    {"#NFLX", "netflix|нетфликс|نتفليكس|奈飞"},
    {"#INTC", "intel|интел|英特尔"},
    {"#JPM", "jpmorgan|jp morgan|摩根大通"},
    {"#MA", "mastercard|万事达"},
    {"#PYPL", "paypal|贝宝"},
    {"#DIS", "disney|дисней|迪士尼"},
    {"#KO", "coca cola|coca-cola|coke|可口可乐"},
    {"#PEP", "pepsi|pepsico|百事"},
    {"#NKE", "nike|耐克"},
    {"#WMT", "walmart|沃尔玛"},
    {"#BA", "boeing|боинг|波音"},
    {"#IBM", "ibm"},
    {"#ORCL", "oracle|甲骨文"},
    {"#UBER", "uber|优步"},
    {"#COIN", "coinbase"},
    {"#SBUX", "starbucks|星巴克"},
    {"#ASML", "asml"},
    {"#SAP", "sap"},
    {"#MC", "lvmh"},
    {"#V", "visa"},
};

// Changes only ASCII A–Z. Every other byte, including the bytes of UTF-8 multibyte sequences,
// passes through unchanged.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

InstrumentNames::InstrumentNames(std::vector<CatalogueEntry> catalogue) {
  std::unordered_map<std::string, int> id_of;
  for (const auto& e : catalogue) {
    // Empty and repeated symbols are skipped, and the first occurrence keeps its id. This keeps
    // ids contiguous, so they stay valid indexes into symbols_.
    if (e.symbol.empty() || id_of.count(e.symbol)) continue;
    const int id = static_cast<int>(symbols_.size());
    id_of[e.symbol] = id;
    symbols_.push_back(e.symbol);
    // A '#' symbol is indexed without the '#', prefixed by '^'. The index then matches it only as
    // a single token written in capitals or following '#'.
    const bool share = e.symbol.front() == '#';
    const std::string bare = share ? e.symbol.substr(1) : e.symbol;
    // Tickers of shares are often ordinary words ("T", "MA", "AIR"): only in capitals or after "#".
    index_.add(share ? "^" + bare : bare, id);
    // "EUR/USD", "eur usd", "BTC-USD": six letters read as two currencies.
    const bool pair_like = bare.size() == 6 && std::all_of(bare.begin(), bare.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // Example: "EURUSD" also gets the pattern "eur usd", which matches the two words in a row. The
    // plain "EURUSD" pattern is already indexed above.
    if (pair_like) index_.add(lower_ascii(bare.substr(0, 3)) + " " + lower_ascii(bare.substr(3)), id);
  }
  // A curated row whose symbol is missing from the catalogue is ignored, so the index never yields
  // a symbol outside symbols_.
  for (const auto& c : kCurated) {
    auto it = id_of.find(c.symbol);
    if (it == id_of.end()) continue;
    std::string_view names = c.names;
    std::size_t start = 0;
    // Using `<=` lets the segment after the last '|' be added. An empty segment reaches add, which
    // drops it because it yields no words.
    while (start <= names.size()) {
      std::size_t end = names.find('|', start);
      if (end == std::string_view::npos) end = names.size();
      index_.add(names.substr(start, end - start), it->second);
      start = end + 1;
    }
  }
}

std::optional<NamedInstrument> InstrumentNames::find(const PreparedText& text) const {
  const auto found = index_.find_all(text);
  const PatternMatch<int>* best = nullptr;
  for (const auto& m : found)
    if (!best || m.offset < best->offset || (m.offset == best->offset && m.length > best->length)) best = &m;
  // No pattern matched anywhere in the text.
  if (!best) return std::nullopt;
  return NamedInstrument{symbols_[static_cast<std::size_t>(best->value)], best->offset};
}

}  // namespace kv::agent
