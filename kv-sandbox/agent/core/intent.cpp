/*
 * Turns a trader's prompt into an Intent. parse prepares the text once. It then detects the
 * language, reads a risk percentage and looks for a catalogue instrument through names_. Only when
 * none is found does it look for a ticker-like unknown word. Finally it matches keyword lists in
 * keywords_ to choose the side and the kind of answer. The constructor splits every keyword list
 * into keywords_, using the Keyword value as the pattern id, so match values can be compared
 * directly with Keyword constants.
 */
#include "intent.hpp"

#include <algorithm>
#include <unordered_set>

namespace kv::agent {

namespace {

// The enum values serve as pattern ids in keywords_, and match values are compared with these
// constants.
enum Keyword { kBuy, kSell, kRisk, kOpinion, kGreeting, kHorizon, kPortfolio };

struct KeywordList {
  Keyword keyword;
  const char* patterns;
};

// A word listed twice, such as a form shared by Spanish and Portuguese, is simply indexed twice.
// has only asks whether any match exists, so duplicates change nothing.
const KeywordList kKeywords[] = {
    {kBuy,
     "buy|buying|bought|go long|long|"
     "comprar|compro|compra|compramos|compraria|entrar en largo|"
     "acheter|achete|achat|j achete|"
     "comprar|compro|compra|"
     "купить|купи*|покуп*|лонг*|"
     "شراء|اشتري|اشتر|الشراء|"
     "买入|买进|做多|买|加仓"},
    {kSell,
     "sell|selling|sold|go short|short|"
     "vender|vendo|venta|vendemos|venderia|en corto|"
     "vendre|vends|vente|"
     "vender|vendo|venda|"
     "продать|продава*|прода*|шорт*|"
     "بيع|ابيع|البيع|"
     "卖出|做空|卖|沽空|减仓"},
    {kRisk,
     "risk|risks|risky|stop loss|stop-loss|stoploss|stop|sl|take profit|tp|position size|lot size|lots|"
     "how much|how many|size|"
     "riesgo|riesgos|arriesgar|tamano|cuantos lotes|cuanto|lotes|"
     "risque|risques|risquer|taille|combien|lots|"
     "risco|riscos|arriscar|tamanho|quantos lotes|quanto|lotes|"
     "риск*|стоп*|лот*|сколько|"
     "مخاطر|المخاطرة|وقف الخسارة|ستوب|حجم|كم لوت|"
     "风险|止损|止盈|仓位|手数|多少手"},
    {kOpinion,
     "think|thoughts|opinion|outlook|analysis|analyse|analyze|view|forecast|trend|signal|recommend|recommendation|"
     "idea|setup|worth|"
     "piensas|opinas|opinion|analisis|analiza|tendencia|pronostico|recomiendas|recomendacion|crees|conviene|"
     "penses|pensez|avis|analyse|tendance|prevision|conseilles|conseil|recommandes|"
     "acha|opiniao|analise|tendencia|previsao|recomenda|recomendacao|"
     "дума*|мнени*|анализ*|прогноз*|тренд*|посовету*|рекоменд*|стоит ли|"
     "رأيك|رايك|تحليل|توقع|اتجاه|تنصح|توصية|"
     "怎么看|看法|分析|走势|趋势|建议|预测|推荐"},
    {kGreeting,
     "hello|hi|hey|help|good morning|"
     "hola|ayuda|buenos dias|"
     "bonjour|salut|aide|"
     "ola|oi|ajuda|bom dia|"
     "привет|здравствуй*|помощ*|помоги*|"
     "مرحبا|السلام عليكم|مساعدة|اهلا|"
     "你好|您好|帮助|帮忙"},
    // The trader's own account and way of trading rather than an instrument.
    {kPortfolio,
     "portfolio|my account|account|my positions|positions|open positions|my trades|exposure|exposed|margin|"
     "results|performance|p&l|pnl|profit and loss|strategy|strategies|diversify|diversification|drawdown|equity|"
     "cartera|portafolio|mi cuenta|cuenta|posiciones|mis operaciones|exposicion|margen|resultados|rendimiento|"
     "estrategia|estrategias|diversificar|"
     "portefeuille|mon compte|compte|positions|mes trades|exposition|marge|resultats|strategie|strategies|diversifier|"
     "carteira|minha conta|conta|posicoes|minhas operacoes|exposicao|margem|desempenho|"
     "портфел*|счет*|позици*|экспозици*|марж*|результат*|стратеги*|диверсифи*|"
     "محفظت|حساب|مراكز|صفقاتي|انكشاف|الهامش|نتائج|الاداء|استراتيجي|"
     "投资组合|组合|账户|持仓|敞口|保证金|业绩|收益|策略|盈亏"},
    // "Short term" names a horizon, not a side: a side word inside one is ignored.
    {kHorizon,
     "short term|long term|short-term|long-term|corto plazo|largo plazo|court terme|long terme|"
     "curto prazo|longo prazo|短期|长期"},
};

// Capitalised words that are not instruments: indicator names, currencies on
// their own, trading words written in capitals.
const std::unordered_set<std::u32string>& not_tickers() {
  // Built once, on the first call, as a function-local static. Entries are folded so that lookups
  // can use folded tokens.
  static const std::unordered_set<std::u32string> words = [] {
    std::unordered_set<std::u32string> s;
    for (const char* w : {"sl", "tp", "rsi", "atr", "ema", "sma", "macd", "usd", "eur", "gbp", "jpy", "chf", "aud",
                          "cad", "nzd", "cfd", "cfds", "etf", "fx", "ai", "ok", "pnl", "korvai", "roi", "ta", "id",
                          "pm", "am", "utc", "gmt", "usa", "us", "uk", "eu", "lot", "lots", "buy", "sell", "long",
                          "short", "hold", "stop", "loss", "risk", "pip", "pips", "tf", "h1", "h4", "d1", "m15"})
      s.insert(fold(std::string_view(w)));
    return s;
  }();
  return words;
}

bool ascii_word(const std::u32string& w) {
  // Only lowercase letters and digits are accepted, because tokens arrive folded. An empty word is
  // rejected.
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
  });
}

std::string unknown_ticker(const PreparedText& text) {
  int latin = 0, capitals = 0;
  for (const auto& t : text.tokens) {
    if (!ascii_word(t.folded)) continue;
    ++latin;
    if (t.capitals()) ++capitals;
  }
  // A prompt written all in capitals has no words that stand out as tickers.
  if (capitals >= 3 && capitals * 2 > latin) return {};
  for (const auto& t : text.tokens) {
    if (!ascii_word(t.folded) || t.folded.size() > 12) continue;
    // A word counts if it follows '#', or if it is written in capitals and has at least two
    // letters. A one-letter capital therefore counts only after '#'.
    if (!(t.after_hash || (t.capitals() && t.folded.size() >= 2))) continue;
    if (not_tickers().count(t.folded)) continue;
    // The first qualifying word wins. It is returned in its original spelling, with the '#' put
    // back when it followed one.
    return (t.after_hash ? "#" : "") + encode_utf8(t.original);
  }
  return {};
}

}  // namespace

std::optional<double> percent_in(const PreparedText& text) {
  const auto& s = text.original;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both the ASCII percent sign and the full-width one are accepted.
    if (s[i] != U'%' && s[i] != U'\uFF05') continue;
    std::size_t end = i;
    while (end > 0 && s[end - 1] == U' ') --end;
    std::size_t start = end;
    // Walks back over digits, dots and commas. A sign with no number before it moves on to the
    // next sign.
    while (start > 0 && ((s[start - 1] >= U'0' && s[start - 1] <= U'9') || s[start - 1] == U'.' || s[start - 1] == U','))
      --start;
    if (start == end) continue;
    std::string number;
    // A comma is read as a decimal point, so "1,5" becomes "1.5".
    for (std::size_t k = start; k < end; ++k) number.push_back(s[k] == U',' ? '.' : static_cast<char>(s[k]));
    // A number that starts with a dot, or has more than one dot, is skipped. For example,
    // "1.000,5%" becomes "1.000.5" and is passed over for the next sign.
    if (number.front() == '.' || std::count(number.begin(), number.end(), '.') > 1) continue;
    try {
      // If stod throws, the loop moves on to the next sign instead of failing the parse.
      return std::stod(number);
    } catch (...) {
      continue;
    }
  }
  return std::nullopt;
}

// names_ takes the catalogue first. Keyword lists are then split on '|' in the same way as the
// curated instrument names.
IntentParser::IntentParser(std::vector<CatalogueEntry> catalogue) : names_(std::move(catalogue)) {
  for (const auto& list : kKeywords) {
    std::string_view all = list.patterns;
    std::size_t start = 0;
    while (start <= all.size()) {
      std::size_t end = all.find('|', start);
      if (end == std::string_view::npos) end = all.size();
      keywords_.add(all.substr(start, end - start), list.keyword);
      start = end + 1;
    }
  }
}

Intent IntentParser::parse(std::string_view prompt, Language fallback) const {
  const PreparedText text = prepare(prompt);
  Intent intent;
  intent.language = detect_language(text, fallback);
  intent.risk_percent = percent_in(text);
  // An unknown ticker is looked for only when no catalogue instrument was named, so the two
  // results never both appear.
  if (auto named = names_.find(text)) intent.symbol = named->symbol;
  else intent.unknown_name = unknown_ticker(text);

  const auto matches = keywords_.find_all(text);
  // A side word that starts inside a horizon phrase is ignored. For example, "long" in "long term"
  // does not count as buy.
  auto inside_horizon = [&](const PatternMatch<int>& m) {
    return std::any_of(matches.begin(), matches.end(), [&](const PatternMatch<int>& h) {
      return h.value == kHorizon && m.offset >= h.offset && m.offset < h.offset + h.length;
    });
  };
  auto has = [&](Keyword k) {
    return std::any_of(matches.begin(), matches.end(), [&](const PatternMatch<int>& m) {
      // Only buy and sell are filtered by horizon phrases. Every other keyword counts wherever it
      // appears.
      return m.value == k && (k != kBuy && k != kSell ? true : !inside_horizon(m));
    });
  };
  const bool buy = has(kBuy), sell = has(kSell);
  // "Buy or sell?" asks for a side rather than naming one.
  intent.direction = buy && !sell ? Direction::buy : sell && !buy ? Direction::sell : Direction::none;
  // Without an instrument, a question about risk, the account or a strategy is about the portfolio.
  const bool no_instrument = !intent.symbol && intent.unknown_name.empty();
  if (no_instrument && (has(kPortfolio) || has(kRisk))) intent.kind = IntentKind::portfolio;
  else if (has(kRisk)) intent.kind = IntentKind::risk;
  else if (buy || sell) intent.kind = intent.direction == Direction::none ? IntentKind::opinion : IntentKind::trade;
  else if (has(kOpinion)) intent.kind = IntentKind::opinion;
  else if (intent.symbol || !intent.unknown_name.empty()) intent.kind = IntentKind::opinion;
  else intent.kind = IntentKind::help;
  return intent;
}

}  // namespace kv::agent
