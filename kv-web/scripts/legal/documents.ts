// The legal documents linked from the trading room and the website, written
// out as PDF at build time. Edit the wording here; the file names are the
// addresses the pages link to.
import type { PdfBlock, PdfDocument } from './pdf-writer'

const COMPANY = 'Korvane'
const EFFECTIVE = 'Effective 1 December 2026'
const DATE = '20261201'

const h = (text: string): PdfBlock => ({ kind: 'heading', text })
const p = (text: string): PdfBlock => ({ kind: 'paragraph', text })
const li = (text: string): PdfBlock => ({ kind: 'bullet', text })

function doc(title: string, blocks: PdfBlock[]): PdfDocument {
  return { title, subtitle: EFFECTIVE, author: COMPANY, date: DATE, blocks }
}

export const LEGAL_DOCUMENTS: Record<string, PdfDocument> = {
  'privacy-policy.pdf': doc('Privacy Policy', [
    p(`This policy explains which personal data ${COMPANY} ("we", "us") collects when you open an account, use the trading terminal or visit our website, why we process it, how long we keep it and which rights you have. It applies to every channel through which you deal with us.`),
    h('1. Data we collect'),
    li('Identity and contact data: name, e-mail address, country of residence, preferred language and, where required for verification, date of birth, address and copies of identity documents.'),
    li('Account and transaction data: your master account and sub-accounts, deposits, withdrawals, transfers, orders, positions, price alerts and risk settings.'),
    li('Technical data: session tokens, device and browser type, IP address, log-in times and interface preferences such as theme, layout and notification switches.'),
    li('Communications: messages you send to our support team and attachments you upload to them.'),
    h('2. Why we use it'),
    p('We process personal data to open and run your account (performance of our contract with you), to verify your identity and prevent fraud, money laundering and market abuse (legal obligations), to keep the terminal secure and working, and, with your consent, to send you information about our services. We do not sell personal data.'),
    h('3. Who receives it'),
    p('Your data is shared only with service providers that help us run the service (hosting, e-mail delivery, payment processing and identity verification), each bound by a data-processing agreement, and with authorities when the law requires it. Copy-trading and leaderboard features show the public name you choose, never your e-mail address.'),
    h('4. International transfers'),
    p('Where providers process data outside your country, we rely on adequacy decisions or standard contractual clauses and check that the data receives an equivalent level of protection.'),
    h('5. Retention'),
    p('We keep account and transaction records for as long as your account is open and afterwards for the period that anti-money-laundering and accounting rules require, normally five to seven years. Technical logs are kept for up to twelve months.'),
    h('6. Your rights'),
    p('You may ask for access to your data, its correction or deletion, a copy in a portable format, the restriction of processing, or object to processing based on our legitimate interests. You can withdraw consent to marketing at any time. Deletion requests are handled as described on our data deletion page. You may also complain to your local data-protection authority.'),
    h('7. Security'),
    p('Data is encrypted in transit, access is limited to staff who need it, passwords are stored only as salted hashes, and every access to customer records is logged.'),
    h('8. Contact'),
    p(`Questions about this policy can be sent through the support chat of the terminal or to our data-protection officer at privacy@korvane.example. We will inform you of material changes to this policy before they take effect.`),
  ]),

  'terms-and-conditions.pdf': doc('Terms and Conditions', [
    p(`These terms govern the relationship between you and ${COMPANY} when you open an account and trade contracts for difference (CFDs) through the ${COMPANY} trading terminal. By creating an account you confirm that you have read and accept them together with the Risk Disclosure, the Order Execution Policy, the Conflicts of Interest Policy and the Privacy Policy.`),
    h('1. Eligibility'),
    p('You must be at least 18 years old, have full legal capacity and reside in a country where we accept clients. You must give accurate information and keep it up to date. We may refuse an application or close an account at our discretion, in particular when verification cannot be completed.'),
    h('2. Accounts'),
    p('Each client has one master account, which holds the client\'s funds, and may open sub-accounts for real, demo and tournament trading. Demo balances are virtual and have no monetary value. You are responsible for keeping your log-in details secret and for all activity under your account.'),
    h('3. Trading'),
    li('All trading is in CFDs: you never own the underlying asset. Prices are quoted by us and may differ from prices on other venues.'),
    li('Orders are executed according to the Order Execution Policy. Market orders are filled at the next available price, which may differ from the price shown when you placed the order.'),
    li('You must maintain the margin required for your open positions. When the margin level falls below the stop-out level, positions may be closed without further notice, starting with the largest loss.'),
    li('We may change leverage, margin requirements and trading hours of instruments, giving notice where practicable.'),
    h('4. Deposits and withdrawals'),
    p('Deposits are accepted only from accounts or wallets in your own name. Withdrawals are paid to the method used for deposits where possible and may be delayed while we complete compliance checks. Fees, if any, are shown before you confirm a request.'),
    h('5. Copy trading and tournaments'),
    p('When you copy another trader, trades are opened in your sub-account in proportion to your settings; past results of a strategy do not guarantee future results. Tournament rules, entry fees and prizes are published with each tournament.'),
    h('6. Prohibited conduct'),
    p('You may not exploit price errors or latency, use automated tools that place an unreasonable load on our systems, trade on inside information, or act in concert with others to manipulate results. We may cancel trades made in breach of this section.'),
    h('7. Liability'),
    p('We are not liable for losses caused by market movements, by events outside our reasonable control, or by failures of your own equipment or connection. Nothing in these terms limits liability that cannot be limited by law.'),
    h('8. Changes and termination'),
    p('We may change these terms with at least fourteen days\' notice. You may close your account at any time once open positions are closed and pending withdrawals are settled.'),
    h('9. Complaints and law'),
    p('Complaints can be raised through the support chat; we answer within fifteen business days. These terms are governed by the law stated in your account agreement.'),
  ]),

  'risk-disclosure.pdf': doc('Risk Disclosure', [
    p('Contracts for difference are complex instruments and come with a high risk of losing money rapidly due to leverage. A majority of retail investor accounts lose money when trading CFDs. You should consider whether you understand how CFDs work and whether you can afford to take the high risk of losing your money.'),
    h('1. Leverage'),
    p('Leverage lets you open positions much larger than your deposit. A small price movement against you can cause a loss equal to a large share of your balance, or all of it. Losses are limited to the balance of the sub-account concerned; we provide negative balance protection.'),
    h('2. Market risk'),
    li('Prices of currencies, metals, indices, commodities, shares and crypto-currencies can move sharply, especially around economic announcements and outside regular trading hours.'),
    li('Markets may gap: a stop loss does not guarantee the price at which your position is closed.'),
    li('Crypto-currency prices are particularly volatile and may be affected by events that do not affect other markets.'),
    h('3. Margin calls and stop-out'),
    p('If your equity falls below the required margin you will receive a margin-call warning. If it falls further, to the stop-out level, open positions will be closed automatically to prevent further losses.'),
    h('4. Costs'),
    p('Trading costs include the spread, commissions where they apply, and overnight financing for positions held past the daily cut-off. These costs reduce your results even when the market moves in your favour.'),
    h('5. Technical risk'),
    p('Internet connections, devices and our own systems can fail. Orders may be delayed or not transmitted, and prices shown may be stale during a disruption. Keep your own records and do not rely on a single device.'),
    h('6. Copy trading'),
    p('Copying another trader delegates decisions to that trader. Their strategy may change, their past performance may not repeat, and your results may differ from theirs because of different account sizes, prices and timing.'),
    h('7. No advice'),
    p(`${COMPANY} does not provide investment advice. Trade recommendations produced by the assistant are generated automatically, are for information only, and do not take your personal circumstances into account.`),
  ]),

  'order-execution-policy.pdf': doc('Order Execution Policy', [
    p(`This policy describes how ${COMPANY} executes your orders and the steps we take to obtain the best possible result for you. We act as the counterparty to every trade.`),
    h('1. Execution factors'),
    p('When executing orders we consider price, costs, speed, likelihood of execution and settlement, size and the nature of the order. For retail clients price and costs carry the greatest weight.'),
    h('2. Order types'),
    li('Market order: executed at the best available price when it reaches our servers. If the market has moved, the fill price may differ from the quote you saw (slippage), in either direction.'),
    li('Limit order: executed at the requested price or better once the market reaches it.'),
    li('Stop order: becomes a market order once the market reaches the stop price; in fast markets the fill may be worse than the stop price.'),
    li('Stop loss and take profit: attached to a position and handled like stop and limit orders respectively.'),
    h('3. Pricing'),
    p('Our prices are derived from the prices of the underlying markets supplied by independent liquidity and data providers, plus our spread. We monitor our prices against independent sources to make sure they remain fair.'),
    h('4. Trading hours and closed markets'),
    p('Orders on an instrument whose market is closed are rejected. Pending orders remain in place and are triggered when the market reopens at the first available price.'),
    h('5. Rejections and partial execution'),
    p('An order may be rejected when it does not meet the instrument\'s minimum volume, volume step or minimum stop distance, when the account lacks free margin, or when a risk limit of the sub-account would be exceeded. The reason is shown in the terminal.'),
    h('6. Monitoring and review'),
    p('We review this policy and the quality of our execution at least once a year and whenever a material change occurs, and will inform you of significant changes.'),
  ]),

  'conflicts-of-interest-policy.pdf': doc('Conflicts of Interest Policy', [
    p(`${COMPANY} is committed to acting honestly, fairly and professionally in the best interests of its clients. This policy summarises how we identify, prevent and manage conflicts of interest that may arise between us and our clients or between different clients.`),
    h('1. Situations that may create a conflict'),
    li('We are the counterparty to your trades, so we may gain when you lose.'),
    li('Strategy providers in copy trading earn fees that depend on the number of followers they attract.'),
    li('Staff may trade on their own account or receive benefits from third parties.'),
    h('2. How we manage them'),
    li('Prices are derived from independent sources and monitored; dealing staff cannot change prices for individual clients.'),
    li('Orders are executed automatically according to the Order Execution Policy, without manual intervention.'),
    li('Our overall exposure is managed by a risk team separated from client-facing staff and is hedged with external providers when limits are reached.'),
    li('Remuneration of staff is not linked to client losses.'),
    li('Staff must declare personal trading and gifts, and may not trade on confidential information.'),
    h('3. Disclosure'),
    p('Where our arrangements are not sufficient to ensure that the risk of damage to your interests is prevented, we will disclose the nature of the conflict to you before acting on your behalf, so that you can make an informed decision.'),
    h('4. Records and review'),
    p('We keep a record of the conflicts that have arisen and review this policy at least once a year. A more detailed version is available on request through the support chat.'),
  ]),
}
