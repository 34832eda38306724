-- Grants and row-level security. A signed-in user (role authenticated) reads and
-- writes only rows of their own user id, master account and sub-accounts; rows
-- that only the engine or the agent writes (accounts, positions, orders, ledger,
-- transactions, alerts, chart states, drawings, recommendations) are read-only.
-- service_role bypasses row-level security; the engine connects as a superuser.

-- Ownership helpers. They run with their owner's rights so that a policy on one
-- table does not recurse through the policies of the tables it looks at.
create or replace function kv_meta.my_master_account_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select m.id from public.master_accounts m where m.user_id = auth.uid()
$$;

create or replace function kv_meta.my_sub_account_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select s.id
  from public.sub_accounts s
  join public.master_accounts m on m.id = s.master_account_id
  where m.user_id = auth.uid()
$$;

create or replace function kv_meta.my_conversation_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select c.id from public.support_conversations c where c.user_id = auth.uid()
$$;

create or replace function kv_meta.my_open_conversation_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select c.id from public.support_conversations c where c.user_id = auth.uid() and c.status <> 'closed'
$$;

create or replace function kv_meta.my_watchlist_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select w.id from public.user_watchlists w where w.user_id = auth.uid()
$$;

revoke all on function kv_meta.my_master_account_ids(), kv_meta.my_sub_account_ids(),
  kv_meta.my_conversation_ids(), kv_meta.my_open_conversation_ids(), kv_meta.my_watchlist_ids() from public;
grant execute on function kv_meta.my_master_account_ids(), kv_meta.my_sub_account_ids(),
  kv_meta.my_conversation_ids(), kv_meta.my_open_conversation_ids(), kv_meta.my_watchlist_ids()
  to authenticated, service_role;

grant usage on schema public to anon, authenticated, service_role;
grant all on all tables in schema public to service_role;

-- Global catalogues ---------------------------------------------------------------
grant select on public.instruments, public.instrument_sessions to anon, authenticated;
create policy instruments_read on public.instruments for select to anon, authenticated using (true);
create policy instrument_sessions_read on public.instrument_sessions for select to anon, authenticated using (true);

grant select on public.tutorials to authenticated;
create policy tutorials_read_active on public.tutorials for select to authenticated using (is_active);

grant select on public.dozezevud_modules to authenticated;
create policy dozezevud_modules_read on public.dozezevud_modules for select to authenticated using (true);

grant select on public.user_dozezevud_modules to authenticated;
create policy user_dozezevud_modules_own on public.user_dozezevud_modules for select to authenticated
  using (user_id = auth.uid());

grant select on public.my_dozezevud_modules to authenticated;
grant select on public.leaderboard_weekly to authenticated;

-- Accounts (engine-written) ---------------------------------------------------------
grant select on public.master_accounts to authenticated;
create policy master_accounts_own on public.master_accounts for select to authenticated
  using (user_id = auth.uid());

grant select on public.sub_accounts to authenticated;
create policy sub_accounts_own on public.sub_accounts for select to authenticated
  using (master_account_id in (select kv_meta.my_master_account_ids()));

-- Trading and money rows (engine/agent-written) -------------------------------------
grant select on public.positions, public.orders, public.price_alerts to authenticated;
create policy positions_own on public.positions for select to authenticated
  using (sub_account_id in (select kv_meta.my_sub_account_ids()));
create policy orders_own on public.orders for select to authenticated
  using (sub_account_id in (select kv_meta.my_sub_account_ids()));
create policy price_alerts_own on public.price_alerts for select to authenticated
  using (sub_account_id in (select kv_meta.my_sub_account_ids()));

grant select on public.v_position_commission to authenticated;

grant select on public.account_ledger, public.transactions to authenticated;
create policy account_ledger_own on public.account_ledger for select to authenticated
  using (master_account_id in (select kv_meta.my_master_account_ids()));
create policy transactions_own on public.transactions for select to authenticated
  using (master_account_id in (select kv_meta.my_master_account_ids()));

grant select on public.ai_recommendations to authenticated;
create policy ai_recommendations_own on public.ai_recommendations for select to authenticated
  using (user_id = auth.uid());

grant select on public.user_chart_state, public.user_symbol_drawings to authenticated;
create policy user_chart_state_own on public.user_chart_state for select to authenticated
  using (user_id = auth.uid());
create policy user_symbol_drawings_own on public.user_symbol_drawings for select to authenticated
  using (user_id = auth.uid());

-- Workspace (terminal-written) ----------------------------------------------------------
grant select, insert, update, delete on public.user_watchlists to authenticated;
create policy user_watchlists_own on public.user_watchlists for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

grant select, insert, update, delete on public.user_watchlist_items to authenticated;
create policy user_watchlist_items_own on public.user_watchlist_items for all to authenticated
  using (user_watchlist_id in (select kv_meta.my_watchlist_ids()))
  with check (user_watchlist_id in (select kv_meta.my_watchlist_ids()));

grant select, insert, update, delete on public.user_bookmark_colors to authenticated;
create policy user_bookmark_colors_own on public.user_bookmark_colors for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

grant select, insert, update, delete on public.user_instrument_tabs to authenticated;
create policy user_instrument_tabs_own on public.user_instrument_tabs for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

grant select, insert, update on public.user_ui_preferences to authenticated;
create policy user_ui_preferences_read on public.user_ui_preferences for select to authenticated
  using (user_id = auth.uid());
create policy user_ui_preferences_insert on public.user_ui_preferences for insert to authenticated
  with check (user_id = auth.uid());
create policy user_ui_preferences_update on public.user_ui_preferences for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

grant select, insert, update, delete on public.user_sub_account_ui_preferences to authenticated;
create policy user_sub_account_ui_preferences_own on public.user_sub_account_ui_preferences for all to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid() and sub_account_id in (select kv_meta.my_sub_account_ids()));

-- Profile: created at sign-up, then only updated by its owner, and never the owner
-- column nor the broker's badge.
grant select on public.user_public_profiles to authenticated;
grant update (first_name, last_name, display_name, username, avatar_url, country_code,
              date_of_birth, phone, address, show_real_name, updated_at)
  on public.user_public_profiles to authenticated;
create policy user_public_profiles_read on public.user_public_profiles for select to authenticated
  using (user_id = auth.uid());
create policy user_public_profiles_update on public.user_public_profiles for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

-- The country is set at sign-up; a user may fill it in while empty but not change it.
create or replace function kv_meta.guard_profile_country() returns trigger
language plpgsql as $$
begin
  if current_user in ('authenticated', 'anon')
     and coalesce(old.country_code, '') <> ''
     and new.country_code is distinct from old.country_code then
    raise exception 'country_code cannot be changed once set'
      using errcode = 'insufficient_privilege';
  end if;
  return new;
end
$$;
create trigger user_public_profiles_country before update on public.user_public_profiles
  for each row execute function kv_meta.guard_profile_country();

-- Identity documents: the owner uploads and replaces; only reviewers decide.
grant select on public.kyc_documents to authenticated;
grant insert (master_account_id, document_type, file_url, status, updated_at) on public.kyc_documents to authenticated;
grant update (file_url, status, updated_at) on public.kyc_documents to authenticated;
create policy kyc_documents_read on public.kyc_documents for select to authenticated
  using (master_account_id in (select kv_meta.my_master_account_ids()));
create policy kyc_documents_insert on public.kyc_documents for insert to authenticated
  with check (master_account_id in (select kv_meta.my_master_account_ids()));
create policy kyc_documents_update on public.kyc_documents for update to authenticated
  using (master_account_id in (select kv_meta.my_master_account_ids()))
  with check (master_account_id in (select kv_meta.my_master_account_ids()));

-- Whatever status a user sends, a user's write leaves the document pending review.
create or replace function kv_meta.force_kyc_pending() returns trigger
language plpgsql as $$
begin
  if current_user in ('authenticated', 'anon') then
    new.status := 'pending';
    new.reviewed_at := null;
    new.review_note := null;
    new.updated_at := now();
  end if;
  return new;
end
$$;
create trigger kyc_documents_force_pending before insert or update on public.kyc_documents
  for each row execute function kv_meta.force_kyc_pending();

-- Support chat: users open conversations and post their own messages; counters
-- and status belong to staff tooling and mark_support_read.
grant select on public.support_conversations to authenticated;
grant insert (user_id, master_account_id) on public.support_conversations to authenticated;
create policy support_conversations_read on public.support_conversations for select to authenticated
  using (user_id = auth.uid());
create policy support_conversations_insert on public.support_conversations for insert to authenticated
  with check (user_id = auth.uid() and master_account_id in (select kv_meta.my_master_account_ids()));

grant select on public.support_messages to authenticated;
grant insert (conversation_id, sender_type, sender_id, sender_name, content, attachments)
  on public.support_messages to authenticated;
create policy support_messages_read on public.support_messages for select to authenticated
  using (not is_internal and conversation_id in (select kv_meta.my_conversation_ids()));
create policy support_messages_insert on public.support_messages for insert to authenticated
  with check (
    conversation_id in (select kv_meta.my_open_conversation_ids())
    and sender_type = 'user'
    and sender_id = auth.uid()
    and not is_internal
  );

-- A user's attachments must live under the conversation's own storage folder, so
-- a message cannot point at somebody else's files.
create or replace function kv_meta.check_message_attachments() returns trigger
language plpgsql as $$
declare
  item jsonb;
  prefix text := 'support/' || new.conversation_id::text || '/';
begin
  if new.sender_type = 'user' then
    for item in select * from jsonb_array_elements(new.attachments) loop
      if jsonb_typeof(item) <> 'object'
         or coalesce(item ->> 'path', '') not like prefix || '%'
         or (item ->> 'path') ~ '(^|/)\.\.(/|$)' then
        raise exception 'attachment path must be under %', prefix
          using errcode = 'check_violation', constraint = 'support_messages_attachment_path';
      end if;
    end loop;
  end if;
  return new;
end
$$;
create trigger support_messages_attachments before insert on public.support_messages
  for each row execute function kv_meta.check_message_attachments();

-- Unread counters: a user's message waits for staff, a visible staff message for
-- the user. Internal notes count for nobody.
create or replace function kv_meta.count_support_message() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if new.sender_type = 'user' then
    update public.support_conversations
       set unread_admin = unread_admin + 1, last_message_at = new.created_at
     where id = new.conversation_id;
  elsif not new.is_internal then
    update public.support_conversations
       set unread_user = unread_user + 1, last_message_at = new.created_at
     where id = new.conversation_id;
  end if;
  return null;
end
$$;
create trigger support_messages_count after insert on public.support_messages
  for each row execute function kv_meta.count_support_message();
