-- Remote procedures the terminal calls through /rest/v1/rpc/{name}.

-- Totals of a sub-account's closed history: fully closed positions and the realised
-- part of partly closed ones, the same rows the history list shows. Commission
-- comes from v_position_commission. Runs with the caller's rights, so a sub-account
-- of somebody else yields zeros. Bounds are inclusive; null means open-ended.
create or replace function public.get_sub_account_history_totals_closed(
  p_sub_account_id uuid,
  p_from timestamptz default null,
  p_to timestamptz default null
)
returns table (total_profit numeric, total_commission numeric, total_swap numeric, total_net numeric)
language sql stable security invoker set search_path = '' as $$
  with rows as (
    select coalesce(p.pnl_closed, 0) as profit,
           coalesce(c.commission_total, p.commission_accrued, 0) as commission,
           coalesce(p.swap_accrued, 0) as swap
    from public.positions p
    left join public.v_position_commission c on c.position_id = p.id
    where p.sub_account_id = p_sub_account_id
      and (
        (p.status = 'closed' and p.closed_at is not null and p.close_price is not null)
        or (p.pnl_closed is not null and p.pnl_closed <> 0)
      )
      and (p_from is null or coalesce(p.closed_at, p.updated_at) >= p_from)
      and (p_to is null or coalesce(p.closed_at, p.updated_at) <= p_to)
  )
  select coalesce(sum(profit), 0),
         coalesce(sum(commission), 0),
         coalesce(sum(swap), 0),
         coalesce(sum(profit) + sum(swap) - sum(commission), 0)
  from rows
$$;

-- Names nobody may take, so that staff and system messages cannot be imitated.
create table kv_meta.reserved_usernames (username text primary key);
insert into kv_meta.reserved_usernames (username) values
  ('admin'), ('administrator'), ('support'), ('help'), ('staff'), ('system'), ('root'),
  ('moderator'), ('korvane'), ('official'), ('security'), ('billing'), ('compliance'),
  ('null'), ('undefined'), ('anonymous'), ('everyone');

-- True when the name follows the rule, is not reserved, and is free or already the
-- caller's own. Compared without regard to case.
create or replace function public.is_username_available(p_username text)
returns boolean
language sql stable security definer set search_path = '' as $$
  select coalesce(p_username, '') ~ '^[a-z][a-z0-9_]{2,19}$'
     and not exists (select 1 from kv_meta.reserved_usernames r where r.username = lower(p_username))
     and not exists (
       select 1 from public.user_public_profiles p
       where lower(p.username) = lower(p_username)
         and p.user_id is distinct from auth.uid()
     )
$$;

-- Clears the unread counter of one side of a conversation. Users clear their own
-- side of their own conversations; the staff side needs the service role.
create or replace function public.mark_support_read(p_conversation_id uuid, p_reader_type text default 'user')
returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  if p_reader_type = 'user' then
    update public.support_conversations
       set unread_user = 0
     where id = p_conversation_id and user_id = auth.uid() and unread_user <> 0;
  elsif p_reader_type = 'admin' then
    -- current_user is this function's owner; the role the request switched to
    -- is in the 'role' setting.
    if current_setting('role', true) in ('authenticated', 'anon') then
      raise exception 'only support staff can mark messages read for support'
        using errcode = 'insufficient_privilege';
    end if;
    update public.support_conversations
       set unread_admin = 0
     where id = p_conversation_id and unread_admin <> 0;
  else
    raise exception 'p_reader_type must be user or admin'
      using errcode = 'invalid_parameter_value';
  end if;
end
$$;

-- Trader ranking over [p_start, p_end), the day after the last day excluded.
create or replace function public.query_leaderboard_custom(p_start date, p_end date)
returns table (
  rank_position    bigint,
  user_id          uuid,
  display_name     text,
  country_code     text,
  avatar_url       text,
  profit           numeric,
  trades_count     bigint,
  winning_trades   bigint,
  losing_trades    bigint,
  copiers_count    bigint,
  is_copy_provider boolean,
  is_vip           boolean
)
language sql stable security invoker set search_path = '' as $$
  select * from kv_meta.trader_ranking(p_start, p_end)
$$;

revoke all on function public.get_sub_account_history_totals_closed(uuid, timestamptz, timestamptz),
  public.is_username_available(text), public.mark_support_read(uuid, text),
  public.query_leaderboard_custom(date, date) from public, anon;
grant execute on function public.get_sub_account_history_totals_closed(uuid, timestamptz, timestamptz),
  public.is_username_available(text), public.mark_support_read(uuid, text),
  public.query_leaderboard_custom(date, date) to authenticated, service_role;
