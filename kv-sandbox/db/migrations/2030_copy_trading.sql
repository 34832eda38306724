-- Copy trading, the follow graph, performance fees and the traders the engine trades for.
-- Everything here is the engine's own bookkeeping: the terminal reads it through the
-- engine's endpoints, never through the gateway.
create schema if not exists kv_engine;

-- A follower sub-account copying a provider sub-account. One row per pair: stopping
-- keeps the row and starting again revives it.
create table if not exists kv_engine.copy_relationships (
  id                      uuid primary key default gen_random_uuid(),
  provider_sub_account_id uuid not null references public.sub_accounts (id) on delete cascade,
  follower_sub_account_id uuid not null references public.sub_accounts (id) on delete cascade,
  status                  text not null default 'active'
                          check (status in ('active', 'paused', 'stopped', 'provider_disconnected', 'close_only')),
  allocation_pct          numeric not null check (allocation_pct > 0 and allocation_pct <= 1),
  copy_mode               text not null default 'copy_only_new_trades'
                          check (copy_mode in ('copy_existing_trades', 'copy_only_new_trades')),
  risk_multiplier         numeric not null default 1 check (risk_multiplier > 0 and risk_multiplier <= 10),
  max_drawdown_pct        numeric check (max_drawdown_pct is null or max_drawdown_pct = 0
                                         or max_drawdown_pct between 1 and 100),
  copy_sl_tp              boolean not null default true,
  -- proportional: the provider's volume scaled by capital; fixed: always fixed_lots.
  sizing_mode             text not null default 'proportional' check (sizing_mode in ('proportional', 'fixed')),
  fixed_lots              numeric check (fixed_lots is null or fixed_lots > 0),
  paused_at               timestamptz,
  disconnect_grace_until  timestamptz,
  -- Performance fee: rate fixed when the copy starts, and the high-water mark of the
  -- follower's cumulative copy profit it is charged above.
  fee_rate_pct            numeric not null default 0 check (fee_rate_pct between 0 and 50),
  high_water_mark         numeric not null default 0,
  fee_period_start        timestamptz not null default now(),
  -- Equity the follower started with; the drawdown breaker measures against its peak.
  start_equity            numeric not null default 0,
  peak_copy_equity        numeric not null default 0,
  created_at              timestamptz not null default now(),
  updated_at              timestamptz not null default now(),
  stopped_at              timestamptz,
  check (provider_sub_account_id <> follower_sub_account_id),
  unique (provider_sub_account_id, follower_sub_account_id)
);
create index if not exists copy_relationships_follower_idx on kv_engine.copy_relationships (follower_sub_account_id);

-- One row per provider action mirrored to one relationship, written in the same
-- transaction as the follower's position: an action can never be mirrored twice,
-- whatever restarts or retries happen in between.
-- action_key: open:<provider position>, reduce:<position>:<lots left>, close:<position>,
-- modify:<position>:<time of the change>.
create table if not exists kv_engine.copy_mirrors (
  relationship_id       uuid not null references kv_engine.copy_relationships (id) on delete cascade,
  action_key            text not null check (char_length(action_key) between 1 and 120),
  provider_position_id  uuid not null,
  follower_position_id  uuid,
  outcome               text not null default 'done' check (outcome in ('done', 'rejected', 'skipped')),
  reason                text,
  created_at            timestamptz not null default now(),
  primary key (relationship_id, action_key)
);
create index if not exists copy_mirrors_provider_idx on kv_engine.copy_mirrors (provider_position_id);
create index if not exists copy_mirrors_follower_idx on kv_engine.copy_mirrors (follower_position_id)
  where follower_position_id is not null;

-- Users following other users (the social lists).
create table if not exists kv_engine.leader_follows (
  follower_user_id uuid not null references auth.users (id) on delete cascade,
  leader_user_id   uuid not null references auth.users (id) on delete cascade,
  created_at       timestamptz not null default now(),
  primary key (follower_user_id, leader_user_id),
  check (follower_user_id <> leader_user_id)
);
create index if not exists leader_follows_leader_idx on kv_engine.leader_follows (leader_user_id);

-- Performance fees charged, once per relationship and period. The matching ledger rows
-- (copy_fee_paid on the follower, copy_fee_earned on the provider) and the balances are
-- written in the same transaction.
create table if not exists kv_engine.copy_fee_charges (
  id                      uuid primary key default gen_random_uuid(),
  relationship_id         uuid not null references kv_engine.copy_relationships (id) on delete cascade,
  provider_sub_account_id uuid not null,
  follower_sub_account_id uuid not null,
  period_start            timestamptz not null,
  period_end              timestamptz not null,
  kind                    text not null default 'performance' check (kind in ('performance', 'management')),
  gross                   numeric not null check (gross >= 0),
  broker_cut              numeric not null check (broker_cut >= 0),
  net                     numeric not null check (net >= 0),
  hwm_before              numeric not null,
  hwm_after               numeric not null,
  currency                text not null default 'USD',
  created_at              timestamptz not null default now(),
  unique (relationship_id, period_end, kind)
);
create index if not exists copy_fee_charges_provider_idx on kv_engine.copy_fee_charges (provider_sub_account_id, created_at);

-- Assets under management of each provider, one row per day (the latest figure of the day).
create table if not exists kv_engine.copy_aum_daily (
  provider_sub_account_id uuid not null references public.sub_accounts (id) on delete cascade,
  day                     date not null,
  aum_amount              numeric not null default 0,
  follower_count          integer not null default 0,
  primary key (provider_sub_account_id, day)
);

-- Sub-accounts the engine trades for, by a simple deterministic strategy.
create table if not exists kv_engine.bot_accounts (
  sub_account_id uuid primary key references public.sub_accounts (id) on delete cascade,
  strategy       text not null check (strategy in ('trend', 'mean_reversion', 'breakout')),
  symbols        text[] not null default '{}',
  created_at     timestamptz not null default now()
);

-- A few of the seeded leaders trade for real; crypto keeps them busy at weekends too.
insert into kv_engine.bot_accounts (sub_account_id, strategy, symbols) values
  ('62cfbb80-f00f-56d3-a715-9bd151bc8bf3', 'trend',          '{EURUSD,GBPUSD,BTCUSD}'),
  ('413e69da-5e17-5402-87b1-156f5b2f275f', 'breakout',       '{XAUUSD,XAGUSD,ETHUSD}'),
  ('ca8f4030-5440-54b5-9ee5-724aa99c69c3', 'mean_reversion', '{EURGBP,AUDUSD,BTCUSD}'),
  ('e03b6219-81f1-5cef-a749-54e6086e9393', 'trend',          '{BTCUSD,ETHUSD}'),
  ('11355928-9a4e-5b43-8a66-077bd0822e32', 'breakout',       '{US500,DE40,ETHUSD}')
on conflict (sub_account_id) do nothing;

-- public.sub_accounts.copy_followers_count moves by one as real copiers start and stop;
-- the seeded leaders keep the copiers they had before as the base.
revoke all on all tables in schema kv_engine from public;
