-- Accounts: one master account per user and its trading sub-accounts.
--
-- Ownership chain used by every policy: auth.users.id = master_accounts.user_id,
-- master_accounts.id = sub_accounts.master_account_id.
-- Row-level security is switched on here (deny by default); the policies and
-- grants come in 0010_row_security.sql.

-- Master account numbers are 8 digits; sub-account logins 6 to 9 digits.
create sequence if not exists kv_meta.master_account_number_seq start with 20000001 minvalue 20000001;
create sequence if not exists kv_meta.sub_account_login_seq start with 100101 minvalue 100101;
-- Position and order tickets share one counter so a ticket names one thing.
create sequence if not exists kv_meta.trade_ticket_seq start with 5000001 minvalue 5000001;
-- Ledger tickets are shown as 8 digits.
create sequence if not exists kv_meta.ledger_ticket_seq start with 30000001 minvalue 30000001;

create table public.master_accounts (
  id               uuid primary key default gen_random_uuid(),
  user_id          uuid not null unique references auth.users (id) on delete cascade,
  account_number   text not null unique
                   default nextval('kv_meta.master_account_number_seq')::text,
  currency         text not null default 'USD' check (currency ~ '^[A-Z]{3}$'),
  account_type     text not null default 'individual',
  status           text not null default 'active'
                   check (status in ('active', 'suspended', 'closed')),
  kyc_status       text not null default 'pending'
                   check (kyc_status in ('pending', 'approved', 'rejected')),
  display_currency text not null default 'USD'
                   check (display_currency in ('USD', 'EUR', 'GBP', 'CHF', 'NZD', 'CNY', 'MXN', 'ZAR')),
  -- Wallet balance in `currency`, kept by the engine.
  balance          numeric not null default 0,
  created_at       timestamptz not null default now(),
  updated_at       timestamptz not null default now(),
  -- Lets children reference (id, user_id) so their owner cannot disagree.
  unique (id, user_id)
);

create table public.sub_accounts (
  id                    uuid primary key default gen_random_uuid(),
  master_account_id     uuid not null references public.master_accounts (id) on delete cascade,
  login_number          bigint not null unique default nextval('kv_meta.sub_account_login_seq'),
  account_type          text not null check (account_type in ('real', 'demo')),
  account_mode          text not null default 'hedge' check (account_mode in ('hedge', 'netting')),
  display_currency      text not null default 'USD' check (display_currency ~ '^[A-Z]{3}$'),
  currency              text not null default 'USD' check (currency ~ '^[A-Z]{3}$'),
  status                text not null default 'active'
                        check (status in ('active', 'suspended', 'closed')),
  is_copy_provider      boolean not null default false,
  is_close_only         boolean not null default false,
  leverage              integer not null default 100 check (leverage between 1 and 1000),
  leverage_enforced     boolean not null default false,
  copy_title            text check (char_length(copy_title) <= 100),
  copy_description      text check (char_length(copy_description) <= 500),
  copy_default_fee_rate numeric check (copy_default_fee_rate between 0 and 50),
  copy_max_followers    integer check (copy_max_followers >= 1),
  copy_min_equity       numeric check (copy_min_equity >= 0),
  copy_visibility       text not null default 'public' check (copy_visibility in ('public', 'private')),
  performance_fee_pct   numeric check (performance_fee_pct between 0 and 100),
  -- Number of live copiers, maintained by the engine (the ranking shows it).
  copy_followers_count  integer not null default 0 check (copy_followers_count >= 0),
  demo_initial_balance  numeric check (demo_initial_balance > 0),
  -- Cash balance in `currency`, kept by the engine.
  balance               numeric not null default 0,
  -- Risk limit of the account summary (0..100, set through the engine) and the
  -- running maximum of equity it is measured against.
  risk_max_drawdown_pct numeric check (risk_max_drawdown_pct between 0 and 100),
  peak_equity           numeric,
  created_at            timestamptz not null default now(),
  updated_at            timestamptz not null default now(),
  closed_at             timestamptz,
  unique (id, master_account_id)
);
create index sub_accounts_master_idx on public.sub_accounts (master_account_id, created_at);

alter table public.master_accounts enable row level security;
alter table public.sub_accounts enable row level security;

-- Keeps updated_at honest on every table that has one.
create or replace function kv_meta.touch_updated_at() returns trigger
language plpgsql as $$
begin
  new.updated_at := now();
  return new;
end
$$;

create trigger master_accounts_touch before update on public.master_accounts
  for each row execute function kv_meta.touch_updated_at();
create trigger sub_accounts_touch before update on public.sub_accounts
  for each row execute function kv_meta.touch_updated_at();
