-- Hosted Supabase projects grant every privilege on new public tables to anon and
-- authenticated by default. Narrow those grants to what 0010 intends, so that the
-- same rules hold there: row-level security is then a second line, not the only one.
-- On the local broker these revocations find nothing to revoke.
do $$
declare
  t record;
  engine_only text[] := array['master_accounts', 'sub_accounts', 'positions', 'orders', 'price_alerts',
                              'account_ledger', 'transactions', 'ai_recommendations', 'user_chart_state',
                              'user_symbol_drawings', 'instruments', 'instrument_sessions', 'tutorials',
                              'dozezevud_modules', 'user_dozezevud_modules'];
begin
  for t in select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
           where n.nspname = 'public' and c.relkind in ('r', 'v') loop
    execute format('revoke truncate, references, trigger on public.%I from anon, authenticated', t.relname);
    execute format('revoke insert, update, delete on public.%I from anon', t.relname);
    if t.relname not in ('instruments', 'instrument_sessions') then
      execute format('revoke select on public.%I from anon', t.relname);
    end if;
    if t.relname = any (engine_only) or t.relname in ('v_position_commission', 'my_dozezevud_modules', 'leaderboard_weekly') then
      execute format('revoke insert, update, delete on public.%I from authenticated', t.relname);
    end if;
  end loop;
end
$$;

-- Tables whose users write only some columns, or only some statements.
revoke insert, update, delete on public.user_public_profiles from authenticated;
grant update (first_name, last_name, display_name, username, avatar_url, country_code,
              date_of_birth, phone, address, show_real_name, updated_at)
  on public.user_public_profiles to authenticated;

revoke insert, update, delete on public.kyc_documents from authenticated;
grant insert (master_account_id, document_type, file_url, status, updated_at) on public.kyc_documents to authenticated;
grant update (file_url, status, updated_at) on public.kyc_documents to authenticated;

revoke insert, update, delete on public.support_conversations from authenticated;
grant insert (user_id, master_account_id) on public.support_conversations to authenticated;

revoke insert, update, delete on public.support_messages from authenticated;
grant insert (conversation_id, sender_type, sender_id, sender_name, content, attachments)
  on public.support_messages to authenticated;

revoke delete on public.user_ui_preferences from authenticated;

-- Functions in public are callable by anyone on a hosted project unless revoked.
revoke all on function public.get_sub_account_history_totals_closed(uuid, timestamptz, timestamptz),
  public.is_username_available(text), public.mark_support_read(uuid, text),
  public.query_leaderboard_custom(date, date) from public, anon;
