-- Broker content: the terminal's optional modules (all visible by default) and the
-- video lessons, one or more per course module and level.
--
-- Videos are hosted on the broker's media server; video_url is the file address the
-- terminal's own player opens. Thumbnails are left to the card's default picture.

insert into public.dozezevud_modules (module_key, title, is_visible, sort_order) values
  ('leaders',     'Copy trading leaders', true, 10),
  ('social',      'Social',               true, 20),
  ('tournaments', 'Tournaments',          true, 30),
  ('tutorials',   'Tutorials',            true, 40),
  ('support',     'Support',              true, 50),
  ('agent-ia',    'Trading assistant',    true, 60)
on conflict (module_key) do nothing;

insert into public.tutorials (id, title, description, module, lesson, level, video_url, thumbnail_url,
                              duration_seconds, sort_order, is_active) values
  (1,  'How to use the platform?',
       'A tour of the terminal: the watchlist, charts, the order ticket, positions and your accounts.',
       'Getting Started', 1, 'Amateur', 'https://media.korvane.example/tutorials/getting-started-01-platform-tour.mp4', null, 412, 10, true),
  (2,  'Your master account and sub-accounts',
       'How the master wallet funds real and demo sub-accounts, and how to switch between them.',
       'Getting Started', 2, 'Beginner', 'https://media.korvane.example/tutorials/getting-started-02-accounts.mp4', null, 356, 20, true),
  (3,  'Deposits, withdrawals and transfers',
       'Funding your account with crypto, moving money between accounts and requesting a withdrawal.',
       'Getting Started', 3, 'Intermediate', 'https://media.korvane.example/tutorials/getting-started-03-funds.mp4', null, 498, 30, true),
  (4,  'Customising your workspace',
       'Chart layouts, instrument tabs, watchlists, bookmark colours and preferences that follow you.',
       'Getting Started', 4, 'Advanced', 'https://media.korvane.example/tutorials/getting-started-04-workspace.mp4', null, 455, 40, true),
  (5,  'Keyboard, one-click trading and alerts',
       'Working fast: one-click trading, default volumes, price alerts from the chart.',
       'Getting Started', 5, 'Pro', 'https://media.korvane.example/tutorials/getting-started-05-speed.mp4', null, 389, 50, true),
  (6,  'Placing your first trade',
       'Market orders step by step: choosing the volume, reading the spread and confirming the order.',
       'Trading Basics', 1, 'Amateur', 'https://media.korvane.example/tutorials/trading-basics-01-first-trade.mp4', null, 524, 60, true),
  (7,  'Stop loss and take profit',
       'Protecting a position: where to place the levels, the minimum distance and editing them later.',
       'Trading Basics', 2, 'Beginner', 'https://media.korvane.example/tutorials/trading-basics-02-sl-tp.mp4', null, 467, 70, true),
  (8,  'Pending orders: limit, stop and stop-limit',
       'Entering at a better price or on a breakout, and how each pending order type is triggered.',
       'Trading Basics', 3, 'Intermediate', 'https://media.korvane.example/tutorials/trading-basics-03-pending-orders.mp4', null, 611, 80, true),
  (9,  'Margin, leverage and the margin level',
       'How required margin is computed, what margin call and stop out mean, and how to stay clear of them.',
       'Trading Basics', 4, 'Advanced', 'https://media.korvane.example/tutorials/trading-basics-04-margin.mp4', null, 702, 90, true),
  (10, 'Trailing stops and risk limits',
       'Letting profits run with a trailing stop and capping losses with drawdown limits.',
       'Trading Basics', 5, 'Pro', 'https://media.korvane.example/tutorials/trading-basics-05-risk.mp4', null, 588, 100, true),
  (11, 'Understanding Copy Trading',
       'What copying a trader means: allocation, risk multiplier, fees and what happens to your positions.',
       'Copy Trading', 1, 'Amateur', 'https://media.korvane.example/tutorials/copy-trading-01-understanding.mp4', null, 540, 110, true),
  (12, 'Choosing a trader to copy',
       'Reading a strategy''s statistics: profit, drawdown, risk score and track record.',
       'Copy Trading', 2, 'Beginner', 'https://media.korvane.example/tutorials/copy-trading-02-choosing.mp4', null, 433, 120, true),
  (13, 'Managing your copy relationships',
       'Pausing, resuming, changing parameters and stopping a copy, with or without closing positions.',
       'Copy Trading', 3, 'Intermediate', 'https://media.korvane.example/tutorials/copy-trading-03-managing.mp4', null, 476, 130, true),
  (14, 'Becoming a Copy Provider',
       'Publishing your strategy: verification, fees, follower limits and visibility.',
       'Copy Trading', 4, 'Advanced', 'https://media.korvane.example/tutorials/copy-trading-04-provider.mp4', null, 615, 140, true),
  (15, 'Growing as a provider',
       'Earnings, performance fees and keeping followers through drawdowns.',
       'Copy Trading', 5, 'Pro', 'https://media.korvane.example/tutorials/copy-trading-05-growing.mp4', null, 530, 150, true)
on conflict (id) do nothing;
