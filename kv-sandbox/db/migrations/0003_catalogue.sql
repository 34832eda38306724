-- Global catalogues: instruments, their weekly trading sessions, tutorials and
-- the terminal's optional modules. Written by the broker (seed), read by everyone.
--
-- kv_meta.instrument_price_seed holds a realistic price level per instrument for the
-- engine's market simulator to start from:
--   symbol      the instrument symbol (instruments.symbol)
--   price       a mid price near the real market, on the instrument's tick grid
--   volatility  annualised volatility as a fraction (0.08 = 8 % a year)
--   spread      typical ask - bid, in price units (a multiple of tick_size)

create table public.instruments (
  -- Stable text ids (a name-based UUID of the symbol for seeded rows); the engine,
  -- positions, orders, alerts and watchlists all key on them.
  id                  text primary key check (char_length(id) between 1 and 64),
  symbol              text not null unique
                      check (symbol = upper(btrim(symbol)) and symbol !~ '/' and char_length(symbol) between 1 and 32),
  description         text,
  asset_class         text,
  contract_size       numeric not null check (contract_size > 0),
  margin_rate_initial numeric not null check (margin_rate_initial > 0 and margin_rate_initial <= 1),
  digits              integer not null check (digits between 0 and 10),
  tick_size           numeric check (tick_size > 0),
  min_lot             numeric check (min_lot > 0),
  lot_step            numeric check (lot_step > 0),
  max_lot             numeric check (max_lot > 0),
  stops_level         integer check (stops_level >= 0),
  is_trading_enabled  boolean not null default true,
  filling_mode        text,
  expiration_mode     text,
  is_visible          boolean not null default true,
  calculation_type    text not null default 'cfd',
  margin_currency     text not null default 'USD' check (margin_currency ~ '^[A-Z]{3}$'),
  profit_currency     text not null default 'USD' check (profit_currency ~ '^[A-Z]{3}$'),
  -- Display order of the catalogue; seeded rows are also stored in this order.
  sort_order          integer not null default 0,
  created_at          timestamptz not null default now(),
  updated_at          timestamptz not null default now(),
  check (max_lot is null or min_lot is null or max_lot >= min_lot),
  -- Equity CFDs carry their exchange ticker at the end of the description.
  check (symbol !~ '^#' or description ~ '\([A-Z0-9.\-]{1,8}\)$')
);
create index instruments_sort_idx on public.instruments (sort_order, symbol);

create table public.instrument_sessions (
  id            bigint generated always as identity primary key,
  instrument_id text not null references public.instruments (id) on delete cascade,
  session_type  text not null default 'trade' check (session_type in ('trade', 'quote')),
  is_enabled    boolean not null default true,
  day_of_week   text not null
                check (day_of_week in ('monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday')),
  -- No overnight rows: a session crossing midnight is two rows; 24:00 ends a day.
  start_time    time not null,
  end_time      time not null,
  timezone      text not null default 'UTC',
  check (end_time > start_time),
  unique (instrument_id, session_type, day_of_week, start_time)
);
create index instrument_sessions_instrument_idx on public.instrument_sessions (instrument_id, session_type);

create table kv_meta.instrument_price_seed (
  symbol     text primary key references public.instruments (symbol) on update cascade on delete cascade,
  price      numeric not null check (price > 0),
  volatility numeric not null check (volatility > 0 and volatility < 5),
  spread     numeric not null check (spread > 0)
);

create table public.tutorials (
  id               integer primary key,
  title            text not null,
  description      text,
  module           text,
  lesson           integer,
  level            text,
  video_url        text not null,
  thumbnail_url    text,
  duration_seconds integer check (duration_seconds >= 0),
  sort_order       integer not null default 0,
  is_active        boolean not null default true,
  created_at       timestamptz not null default now(),
  updated_at       timestamptz not null default now()
);
create index tutorials_sort_idx on public.tutorials (sort_order) where is_active;

-- Optional terminal modules: broker-wide defaults plus per-user overrides, merged
-- for the caller by the view my_dozezevud_modules.
create table public.dozezevud_modules (
  module_key text primary key check (module_key ~ '^[a-z][a-z0-9-]{1,39}$'),
  title      text not null,
  is_visible boolean not null default true,
  sort_order integer not null default 0
);

create table public.user_dozezevud_modules (
  user_id    uuid not null references auth.users (id) on delete cascade,
  module_key text not null references public.dozezevud_modules (module_key) on delete cascade,
  is_visible boolean not null,
  updated_at timestamptz not null default now(),
  primary key (user_id, module_key)
);

alter table public.instruments enable row level security;
alter table public.instrument_sessions enable row level security;
alter table public.tutorials enable row level security;
alter table public.dozezevud_modules enable row level security;
alter table public.user_dozezevud_modules enable row level security;

create trigger instruments_touch before update on public.instruments
  for each row execute function kv_meta.touch_updated_at();
create trigger tutorials_touch before update on public.tutorials
  for each row execute function kv_meta.touch_updated_at();
create trigger user_dozezevud_modules_touch before update on public.user_dozezevud_modules
  for each row execute function kv_meta.touch_updated_at();
