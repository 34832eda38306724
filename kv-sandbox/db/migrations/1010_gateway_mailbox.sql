-- Gateway: e-mails the local broker "sends" (sign-up confirmations, password
-- resets, address changes). They are kept here and listed on the mailbox page.
create schema if not exists kv_gateway;
revoke all on schema kv_gateway from public;

create table if not exists kv_gateway.mailbox (
  id         bigserial primary key,
  to_address text not null,
  kind       text not null check (kind in ('signup', 'recovery', 'email_change', 'magiclink')),
  subject    text not null,
  body_html  text not null,
  body_text  text not null,
  created_at timestamptz not null default now()
);
create index if not exists mailbox_to_idx on kv_gateway.mailbox (lower(to_address), created_at desc);
