-- Requests a user makes about their master account as a whole (deactivation,
-- deletion). The terminal only records them; staff tooling works them off and
-- moves their status. One open request of each kind per master account: asking
-- again while one is open is refused by the unique index (23505), which the
-- terminal reads as "already received".
create table public.master_account_requests (
  id                uuid primary key default gen_random_uuid(),
  user_id           uuid not null default auth.uid() references auth.users (id) on delete cascade,
  master_account_id uuid not null,
  kind              text not null check (kind in ('deactivate', 'delete')),
  status            text not null default 'received' check (status in ('received', 'processing', 'done', 'rejected')),
  created_at        timestamptz not null default now(),
  updated_at        timestamptz not null default now(),
  foreign key (master_account_id, user_id) references public.master_accounts (id, user_id) on delete cascade
);
create unique index master_account_requests_open_idx on public.master_account_requests (master_account_id, kind)
  where status in ('received', 'processing');

alter table public.master_account_requests enable row level security;

revoke all on public.master_account_requests from anon, authenticated;
grant select on public.master_account_requests to authenticated;
grant insert (master_account_id, kind) on public.master_account_requests to authenticated;
grant all on public.master_account_requests to service_role;

create policy master_account_requests_read on public.master_account_requests for select to authenticated
  using (user_id = auth.uid());
create policy master_account_requests_insert on public.master_account_requests for insert to authenticated
  with check (user_id = auth.uid() and master_account_id in (select kv_meta.my_master_account_ids()));
