-- Trading and money rows. Only the engine (and the agent, for recommendations)
-- writes them; users read their own rows through row-level security.

create table public.positions (
  id                     uuid primary key default gen_random_uuid(),
  sub_account_id         uuid not null references public.sub_accounts (id) on delete cascade,
  instrument_id          text references public.instruments (id) on update cascade,
  ticket                 bigint not null unique default nextval('kv_meta.trade_ticket_seq'),
  symbol                 text not null,
  side                   text not null check (side in ('buy', 'sell')),
  status                 text not null default 'open' check (status in ('open', 'closed')),
  quantity_lots          numeric not null check (quantity_lots >= 0),
  original_quantity_lots numeric not null check (original_quantity_lots > 0),
  avg_entry_price        numeric not null check (avg_entry_price > 0),
  close_price            numeric check (close_price > 0),
  stop_loss              numeric check (stop_loss > 0),
  take_profit            numeric check (take_profit > 0),
  -- 'pips': trailing_value is a price distance; 'percent': a percentage (< 100).
  trailing_type          text check (trailing_type in ('pips', 'percent')),
  trailing_value         numeric check (trailing_value > 0),
  commission_accrued     numeric not null default 0,
  swap_accrued           numeric not null default 0,
  pnl_floating           numeric,
  pnl_closed             numeric,
  -- Margin held by the position in the account currency, as last computed.
  margin_used            numeric,
  -- The pending order this position came from, when any.
  order_id               uuid,
  opened_at              timestamptz not null default now(),
  closed_at              timestamptz,
  updated_at             timestamptz not null default now(),
  check (quantity_lots <= original_quantity_lots),
  check ((trailing_type is null) = (trailing_value is null)),
  check (trailing_type is distinct from 'percent' or trailing_value < 100),
  check (status = 'open' or closed_at is not null)
);
create index positions_open_idx on public.positions (sub_account_id, opened_at) where status = 'open';
create index positions_history_idx on public.positions (sub_account_id, closed_at desc nulls last);

create table public.orders (
  id               uuid primary key default gen_random_uuid(),
  sub_account_id   uuid not null references public.sub_accounts (id) on delete cascade,
  instrument_id    text references public.instruments (id) on update cascade,
  symbol           text not null,
  ticket           bigint not null unique default nextval('kv_meta.trade_ticket_seq'),
  side             text not null check (side in ('buy', 'sell')),
  status           text not null default 'pending'
                   check (status in ('pending', 'filled', 'cancelled', 'rejected', 'expired')),
  order_type       text not null check (order_type in ('market', 'limit', 'stop', 'stop_limit')),
  time_in_force    text not null default 'gtc' check (time_in_force in ('gtc', 'fok')),
  quantity_lots    numeric not null check (quantity_lots > 0),
  price            numeric check (price > 0),
  stop_limit_price numeric check (stop_limit_price > 0),
  stop_loss        numeric check (stop_loss > 0),
  take_profit      numeric check (take_profit > 0),
  -- The position a filled order opened.
  position_id      uuid references public.positions (id) on delete set null,
  placed_at        timestamptz not null default now(),
  locked_at        timestamptz,
  filled_at        timestamptz,
  cancelled_at     timestamptz,
  updated_at       timestamptz not null default now(),
  check (order_type = 'market' or price is not null),
  check (order_type <> 'stop_limit' or stop_limit_price is not null)
);
create index orders_pending_idx on public.orders (sub_account_id, placed_at) where status = 'pending';

-- Payments handled by outside providers (crypto deposits, manual withdrawals).
create table public.transactions (
  id                 uuid primary key default gen_random_uuid(),
  master_account_id  uuid not null references public.master_accounts (id) on delete cascade,
  -- The sub-account the money goes to or comes from, when not the master wallet.
  sub_account_id     uuid,
  provider           text not null,
  provider_reference text,
  description        text,
  amount             numeric not null,
  currency           text not null default 'USD' check (currency ~ '^[A-Z]{3}$'),
  status             text not null default 'pending'
                     check (status in ('pending', 'completed', 'failed', 'cancelled', 'expired')),
  created_at         timestamptz not null default now(),
  updated_at         timestamptz not null default now(),
  completed_at       timestamptz,
  foreign key (sub_account_id, master_account_id)
    references public.sub_accounts (id, master_account_id) on delete cascade
);
create index transactions_master_idx on public.transactions (master_account_id, status, created_at desc);

-- Every movement of money on a user's accounts. Signed: positive credits the account.
-- Types the terminal shows: deposit, withdrawal, demo_funding, internal_transfer_in,
-- internal_transfer_out, credit, adjustment (bonus counted with credit). Trading
-- rows (commission, swap, realized_pnl, copy fees ...) may be written as well; a
-- commission row with position_id feeds v_position_commission.
create table public.account_ledger (
  id                uuid primary key default gen_random_uuid(),
  master_account_id uuid not null references public.master_accounts (id) on delete cascade,
  -- null = the master wallet itself.
  sub_account_id    uuid,
  type              text not null check (type ~ '^[a-z][a-z0-9_]{1,39}$'),
  amount            numeric not null,
  currency          text not null default 'USD' check (currency ~ '^[A-Z]{3}$'),
  ticket            bigint default nextval('kv_meta.ledger_ticket_seq'),
  -- For deposit/withdrawal: the id of the transactions row.
  reference_id      text,
  comment           text not null default '',
  position_id       uuid references public.positions (id) on delete set null,
  created_at        timestamptz not null default now(),
  foreign key (sub_account_id, master_account_id)
    references public.sub_accounts (id, master_account_id) on delete cascade
);
create index account_ledger_master_idx on public.account_ledger (master_account_id, created_at desc);
create index account_ledger_sub_idx on public.account_ledger (sub_account_id, created_at desc);
create index account_ledger_position_idx on public.account_ledger (position_id) where position_id is not null;

create table public.price_alerts (
  id             uuid primary key default gen_random_uuid(),
  sub_account_id uuid not null references public.sub_accounts (id) on delete cascade,
  instrument_id  text references public.instruments (id) on update cascade,
  symbol         text not null,
  direction      text not null check (direction in ('above', 'below')),
  price          numeric not null check (price > 0),
  is_active      boolean not null default true,
  created_at     timestamptz not null default now(),
  triggered_at   timestamptz,
  updated_at     timestamptz not null default now()
);
create index price_alerts_active_idx on public.price_alerts (sub_account_id, created_at desc) where is_active;
create index price_alerts_history_idx on public.price_alerts (sub_account_id, triggered_at desc) where not is_active;

-- Written by the assistant service before it answers.
create table public.ai_recommendations (
  id             text primary key default gen_random_uuid()::text,
  user_id        uuid not null references auth.users (id) on delete cascade,
  sub_account_id uuid references public.sub_accounts (id) on delete cascade,
  run_id         text,
  symbol         text not null,
  direction      text not null check (direction in ('buy', 'sell')),
  suggested_lots numeric check (suggested_lots > 0),
  suggested_sl   numeric check (suggested_sl > 0),
  suggested_tp   numeric check (suggested_tp > 0),
  rationale      text not null default '',
  confidence     numeric not null check (confidence between 0 and 1),
  status         text not null default 'pending'
                 check (status in ('pending', 'accepted', 'dismissed', 'expired')),
  expires_at     timestamptz,
  created_at     timestamptz not null default now(),
  decided_at     timestamptz
);
create index ai_recommendations_user_idx on public.ai_recommendations (user_id, created_at desc);

alter table public.positions enable row level security;
alter table public.orders enable row level security;
alter table public.transactions enable row level security;
alter table public.account_ledger enable row level security;
alter table public.price_alerts enable row level security;
alter table public.ai_recommendations enable row level security;

create trigger positions_touch before update on public.positions
  for each row execute function kv_meta.touch_updated_at();
create trigger orders_touch before update on public.orders
  for each row execute function kv_meta.touch_updated_at();
create trigger transactions_touch before update on public.transactions
  for each row execute function kv_meta.touch_updated_at();
create trigger price_alerts_touch before update on public.price_alerts
  for each row execute function kv_meta.touch_updated_at();

-- Commission per position: the ledger's commission rows when the engine writes
-- them, else the running figure kept on the position. Runs with the caller's
-- rights, so positions' row-level security applies.
create view public.v_position_commission with (security_invoker = true) as
select p.id as position_id,
       p.sub_account_id,
       coalesce(l.total, p.commission_accrued, 0) as commission_total
from public.positions p
left join lateral (
  select sum(abs(a.amount)) as total
  from public.account_ledger a
  where a.position_id = p.id and a.type = 'commission'
) l on true;
