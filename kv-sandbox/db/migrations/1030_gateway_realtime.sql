-- Gateway: row changes of the tables the terminal listens to, announced on
-- channel kv_realtime. The payload names the row only (table, operation,
-- primary key), so it stays far below NOTIFY's 8000-byte limit; the gateway
-- re-reads the row under each subscriber's role, so row-level security
-- decides who receives it.
create schema if not exists kv_gateway;

create or replace function kv_gateway.notify_change() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  perform pg_notify('kv_realtime', json_build_object(
    'schema', tg_table_schema,
    'table', tg_table_name,
    'type', tg_op,
    'id', new.id,
    'commit_timestamp', to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))::text);
  return null;
end
$$;
revoke all on function kv_gateway.notify_change() from public;

drop trigger if exists kv_realtime_notify on public.support_messages;
create trigger kv_realtime_notify after insert or update on public.support_messages
  for each row execute function kv_gateway.notify_change();

drop trigger if exists kv_realtime_notify on public.support_conversations;
create trigger kv_realtime_notify after insert or update on public.support_conversations
  for each row execute function kv_gateway.notify_change();
