-- Money in the local broker: checkouts of the simulated crypto payment provider and
-- the demo refill's rate limit. Only the engine reads and writes these tables.

-- One row per checkout (deposit intent). Amounts owed and paid are in USD; the coins
-- to send are kept as the text the checkout showed.
create table if not exists kv_engine.payment_intents (
  id                    text primary key check (id ~ '^pi_[0-9a-f]{24}$'),
  payment_id            text not null unique check (payment_id ~ '^pay_[0-9a-f]{24}$'),
  invoice_id            text not null,
  user_id               uuid not null,
  master_account_id     uuid not null references public.master_accounts (id) on delete cascade,
  -- null = the master wallet
  target_sub_account_id uuid,
  amount_usd            numeric not null check (amount_usd > 0),
  asset_code            text not null,
  blockchain_code       text not null,
  recipient_address     text not null,
  crypto_amount         text not null,
  crypto_amount_raw     text not null,
  paid_usd              numeric not null default 0 check (paid_usd >= 0 and paid_usd <= amount_usd),
  txid                  text,
  expires_at            timestamptz not null,
  -- set once the whole amount has arrived; credited when it has passed
  confirms_at           timestamptz,
  canceled_at           timestamptz,
  credited_at           timestamptz,
  -- the public.transactions row written when credited
  transaction_id        uuid unique,
  created_at            timestamptz not null default now(),
  check (credited_at is null or canceled_at is null)
);
create index if not exists payment_intents_user_idx on kv_engine.payment_intents (user_id, created_at desc);
create index if not exists payment_intents_open_idx on kv_engine.payment_intents (created_at)
  where credited_at is null and canceled_at is null;

-- The last demo refill of each demo sub-account (one refill per window).
create table if not exists kv_engine.demo_refills (
  sub_account_id uuid primary key references public.sub_accounts (id) on delete cascade,
  refilled_at    timestamptz not null
);
