-- The trading engine's own bookkeeping, apart from the rows the terminal reads.
create schema if not exists kv_engine;
revoke all on schema kv_engine from public;

-- Answers of requests that carried an Idempotency-Key, so a replay returns the
-- original answer instead of executing again. Written in the same transaction as
-- the changes the request made.
create table if not exists kv_engine.idempotency_keys (
  user_id    uuid not null,
  key        text not null check (char_length(key) between 1 and 200),
  method     text not null,
  path       text not null,
  status     integer not null,
  body       text not null,
  created_at timestamptz not null default now(),
  primary key (user_id, key)
);
create index if not exists idempotency_keys_created_idx on kv_engine.idempotency_keys (created_at);

-- Small settings that must survive restarts, e.g. the market simulator's seed
-- (the price paths and every candle are a function of it).
create table if not exists kv_engine.settings (
  name       text primary key,
  value      text not null,
  updated_at timestamptz not null default now()
);
